// Which files on the disk are the recorder's own: blockrec deletes the
// oldest recordings of its pattern to keep within --max-use, and finishes
// what a killed recorder of the pattern left in progress; but a file whose
// name the pattern could make only at a time that never is (a month 13, an
// hour 25, a 29 February of a common year, a weekday not the date's) is
// neither deleted, however old, nor finished. On a small ext4 disk of the
// test's own, for a relative pattern, an absolute one and one with a fixed
// folder below a conversion.
//
// Needs root, for mount; skipped otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board_fixture.h"
#include "disk_image.h"
#include "wav_header.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A pattern and the files on the disk before the recorder starts, named
// below the disk's top folder: two old recordings of it, the older first;
// one a killed recorder of it left in progress (less ".part"); and names it
// makes at no real time, each both finished and in progress, and older
// than all.
struct PatternFilesCase {
  const char* name;
  const char* pattern;  // below the disk's top folder
  bool absolute;        // named from the top of the file system, or from the disk's top folder
  std::vector<std::string> old;
  std::string left;
  std::vector<std::string> timeless;
};

void PrintTo(const PatternFilesCase& c, std::ostream* out) { *out << c.pattern; }

// 1 March 2020, 00:00 UTC: the recordings' age.
constexpr std::time_t kOld = 1'583'020'800;
constexpr std::size_t kRecordingBytes = 512 << 10;
// What the file left in progress holds: 64 whole blocks.
constexpr std::uint32_t kLeftAudio = 64 * kPayloadSize;

class PatternFiles : public BoardTest, public ::testing::WithParamInterface<PatternFilesCase> {
 protected:
  void SetUp() override {
    if (const std::string why = disk_image_unavailable(); !why.empty()) GTEST_SKIP() << why;
    disk = mount_new_image(dir / "disk.img", 16, dir.sub("disk"));
    ASSERT_TRUE(disk);
    const PatternFilesCase& c = GetParam();
    const std::vector<char> recording(kRecordingBytes, 'x');
    std::time_t age = kOld - 86'400;
    for (const std::string& name : c.timeless) {
      plant(name, recording, age -= 3'600);
      plant(in_progress(name), left_audio(), age);
    }
    plant(c.old[0], recording, kOld);
    plant(c.old[1], recording, kOld + 3'600);
    plant(in_progress(c.left), left_audio(), kOld + 7'200);
  }
  void TearDown() override {
    if (disk) disk->unmount();
  }

  static std::string in_progress(const std::string& name) { return name + ".part"; }

  // A file the recorder would leave in progress: a header that claims
  // nothing yet, and whole blocks after it.
  static std::vector<char> left_audio() {
    const WavHeader header = wav_header(0);
    std::vector<char> bytes(header.begin(), header.end());
    for (int i = 0; i < static_cast<int>(kLeftAudio / kPayloadSize); ++i) {
      const Payload block = numbered_payload(i);
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
  }

  void plant(const std::string& name, const std::vector<char>& bytes, std::time_t finished) {
    const fs::path path = on_disk(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const timespec times[2] = {{finished, 0}, {finished, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << name;
  }

  std::string on_disk(const std::string& name) const { return (fs::path(dir / "disk") / name).string(); }
  // `name` as the recorder names it in what it says.
  std::string as_named(const std::string& name) const { return GetParam().absolute ? on_disk(name) : name; }

  std::unique_ptr<MountedImage> disk;
};

TEST_P(PatternFiles, NamesOfNoRealTimeAreNeitherDeletedNorRecovered) {
  const PatternFilesCase& c = GetParam();
  Launch launch;
  launch.args = program("blockrec");
  const std::string pattern = c.absolute ? on_disk(c.pattern) : c.pattern;
  for (const std::string& arg : {std::string("-o"), pattern, std::string("--max-use"), std::string("300K")}) {
    launch.args.push_back(arg);
  }
  launch.args.push_back(board.path());
  launch.cwd = dir / "disk";
  launch.env = preload_env(TEST_FAST_CLOCK_SEAM);
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // today: no name of the planted ones
  ChildProcess child(launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  for (int i = 0; i < 10; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child.send_signal(SIGINT);
  const auto status = child.wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << child.err();

  // The recovered file (32 KiB) and the new one are within 300K only once
  // both old recordings are gone; a timeless name taken for one would go
  // first, being older.
  std::vector<std::string> said_of_old;
  for (const StderrLine& line : child.err_lines()) {
    if (line.text.starts_with("Deleted ") || line.text.starts_with("Recovered ") || line.text.starts_with("Removed ")) {
      said_of_old.push_back(line.text);
    }
  }
  const std::string why = ", the oldest recording, to keep the recordings within 300K\n";
  const std::vector<std::string> expected = {
      "Recovered " + as_named(c.left) + " with " + std::to_string(kLeftAudio) + " bytes of audio\n",
      "Deleted " + as_named(c.old[0]) + why,
      "Deleted " + as_named(c.old[1]) + why,
  };
  EXPECT_EQ(expected, said_of_old) << child.err();
  EXPECT_FALSE(fs::exists(on_disk(c.old[0])));
  EXPECT_FALSE(fs::exists(on_disk(c.old[1])));
  EXPECT_EQ(kLeftAudio, claimed_data_bytes(read_file(on_disk(c.left))));
  EXPECT_FALSE(fs::exists(on_disk(in_progress(c.left))));
  for (const std::string& name : c.timeless) {
    EXPECT_EQ(kRecordingBytes, fs::file_size(on_disk(name))) << name;
    EXPECT_EQ(0u, claimed_data_bytes(read_file(on_disk(in_progress(name))))) << in_progress(name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternFiles,
    ::testing::Values(
        // The service's: a folder a day, a file by the second.
        PatternFilesCase{"DayFolders",
                         "%Y-%m-%d/%H%M%SZ.wav",
                         false,
                         {"2020-02-29/220000Z.wav", "2020-02-29/230000Z.wav"},
                         "2020-03-01/000000Z.wav",
                         {"2020-13-01/000000Z.wav", "2020-03-01/250000Z.wav", "2021-02-29/000000Z.wav"}},
        PatternFilesCase{"Absolute",
                         "%Y/%j/%H%M%S.wav",
                         true,
                         {"2020/060/220000.wav", "2020/060/230000.wav"},
                         "2020/061/000000.wav",
                         {"2021/366/000000.wav", "2020/061/250000.wav", "2020/000/000000.wav"}},
        PatternFilesCase{"FixedFolder",
                         "%Y/audio/%m%d-%a-%H%M.wav",
                         false,
                         {"2020/audio/0229-Sat-2200.wav", "2020/audio/0229-Sat-2300.wav"},
                         "2020/audio/0301-Sun-0000.wav",
                         {"2020/audio/0301-Mon-0000.wav", "2020/audio/1301-Sun-0000.wav",
                          "2020/audio/0301-Sun-2500.wav"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
