// A disk that never fills: blockrec with --keep-free or --max-use deletes
// the oldest finished recordings of its pattern, one line each, until both
// limits hold; never a file in progress (here one that another recorder
// holds), never a file the pattern could not have made, never one outside
// its folders; a day folder it empties goes too. On a small ext4 disk of
// the test's own, whose room the test knows.
//
// Needs root, for mount; skipped otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "board_fixture.h"
#include "disk_image.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The recordings and other files on the disk before the recorder starts,
// with their ages: 2026-12-01 holds only recordings of the pattern.
struct Planted {
  const char* path;
  std::time_t finished;
};
const Planted kPlanted[] = {
    {"2026-12-01/000000.wav", 1'795'000'000},
    {"2026-12-01/010000.wav", 1'795'003'600},
    {"2026-12-02/000000.wav", 1'795'086'400},
    {"2026-12-02/010000.wav.part", 1'795'090'000},  // another recorder's, in progress
    {"2026-12-02/notes.txt", 1'794'000'000},        // no name the pattern makes
    {"other/000000.wav", 1'794'000'000},            // outside the pattern's folders
};
constexpr std::size_t kPlantedBytes = 512 << 10;

enum class Limit { keep_free, max_use, max_use_share, none };

struct RetentionCase {
  const char* name;
  Limit limit;
  std::vector<std::string> deleted;  // in the order deleted
};

class Retention : public BoardTest, public ::testing::WithParamInterface<RetentionCase> {
 protected:
  void SetUp() override {
    if (const std::string why = disk_image_unavailable(); !why.empty()) GTEST_SKIP() << why;
    disk = mount_new_image(image, 16, dir.sub("disk"));
    ASSERT_TRUE(disk);
    const std::vector<char> bytes(kPlantedBytes, 'x');
    for (const Planted& p : kPlanted) {
      const fs::path path = fs::path(dir / "disk") / p.path;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      const timespec times[2] = {{p.finished, 0}, {p.finished, 0}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    // The file in progress is another recorder's: it holds the lock.
    held.reset(open((dir / "disk/2026-12-02/010000.wav.part").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(0, flock(held.get(), LOCK_EX));
  }
  void TearDown() override {
    held.reset();
    if (disk) disk->unmount();
  }

  std::uint64_t room() const {
    struct statvfs st {};
    EXPECT_EQ(0, statvfs((dir / "disk").c_str(), &st));
    return std::uint64_t{st.f_bavail} * st.f_frsize;
  }

  const std::string image = dir / "disk.img";
  std::unique_ptr<MountedImage> disk;
  UniqueFd held;
};

TEST_P(Retention, DeletesTheOldestRecordingsOfThePatternUntilTheLimitsHold) {
  const RetentionCase& c = GetParam();
  std::vector<std::string> options = {"-o", "%Y-%m-%d/%H%M%S.wav"};
  std::string limit;
  switch (c.limit) {
    case Limit::keep_free:  // room for a little more than one planted file beyond what there is
      limit = std::to_string((room() + kPlantedBytes + (kPlantedBytes >> 2)) >> 10) + "K";
      options.insert(options.end(), {"--keep-free", limit});
      break;
    case Limit::max_use:  // the three recordings (1.5 MiB) and the new one within 1000K: two must go
      limit = "1000K";
      options.insert(options.end(), {"--max-use", limit});
      break;
    case Limit::max_use_share:  // 6% of the disk's 16 MiB, about 0.9 MiB: the same two
      limit = "6%";
      options.insert(options.end(), {"--max-use", limit});
      break;
    case Limit::none:
      limit = "1G";
      options.insert(options.end(), {"--max-use", limit, "--keep-free", "1M"});
      break;
  }
  options.push_back(board.path());
  Launch launch;
  launch.args = program("blockrec");
  launch.args.insert(launch.args.end(), options.begin(), options.end());
  launch.cwd = dir / "disk";
  launch.env = preload_env(TEST_FAST_CLOCK_SEAM);
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");
  ChildProcess child(launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  for (int i = 0; i < 10; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child.send_signal(SIGINT);
  const auto status = child.wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << child.err();

  std::vector<std::string> deleted;
  const std::regex line("Deleted (.*), the oldest recording, to keep .*\n");
  for (const StderrLine& l : child.err_lines()) {
    std::smatch m;
    if (std::regex_match(l.text, m, line)) deleted.push_back(m[1].str());
  }
  EXPECT_EQ(c.deleted, deleted) << child.err();
  for (const Planted& p : kPlanted) {
    const bool gone = std::find(c.deleted.begin(), c.deleted.end(), p.path) != c.deleted.end();
    EXPECT_EQ(!gone, fs::exists(fs::path(dir / "disk") / p.path)) << p.path;
  }
  const bool day_emptied = c.deleted.size() == 2;
  EXPECT_EQ(!day_emptied, fs::exists(dir / "disk/2026-12-01")) << "the day folder a deletion empties goes";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Retention,
    ::testing::Values(
        RetentionCase{"KeepFree", Limit::keep_free, {"2026-12-01/000000.wav", "2026-12-01/010000.wav"}},
        RetentionCase{"MaxUse", Limit::max_use, {"2026-12-01/000000.wav", "2026-12-01/010000.wav"}},
        RetentionCase{"MaxUseShare", Limit::max_use_share, {"2026-12-01/000000.wav", "2026-12-01/010000.wav"}},
        RetentionCase{"WithinBoth", Limit::none, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
