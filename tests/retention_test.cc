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
#include <functional>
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

// A recording of many short files by time on a disk of its own, with
// limits: --split 2s on a wall clock ten times as fast, so that a file
// takes 0.2 s of the board's audio (12.8 KB of WAV).
class RetentionOverTime : public BoardTest {
 protected:
  void SetUp() override {
    if (const std::string why = disk_image_unavailable(); !why.empty()) GTEST_SKIP() << why;
    disk = mount_new_image(dir / "disk.img", 16, dir.sub("disk"));
    ASSERT_TRUE(disk);
  }
  void TearDown() override {
    if (disk) disk->unmount();
  }

  // Fills the disk with a file that is no recording, but for `left` bytes.
  void fill_but(std::uint64_t left) {
    struct statvfs st {};
    ASSERT_EQ(0, statvfs((dir / "disk").c_str(), &st));
    const std::uint64_t room = std::uint64_t{st.f_bavail} * st.f_frsize;
    ASSERT_GT(room, left);
    const std::vector<char> bytes(room - left, 'u');
    std::ofstream(dir / "disk/their.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Records `period` of the board into `pattern` with `limits`, calling
  // `meanwhile` every 20 ms; the run's stderr lines.
  std::vector<std::string> record(const std::string& pattern, std::vector<std::string> limits,
                                  std::chrono::milliseconds period, const std::function<void()>& meanwhile = [] {}) {
    Launch launch;
    launch.args = program("blockrec");
    launch.args.insert(launch.args.end(), {"-o", pattern, "--split", "2s", "--sync-interval", "100ms"});
    launch.args.insert(launch.args.end(), limits.begin(), limits.end());
    launch.args.push_back(board.path());
    launch.cwd = dir / "disk";
    launch.env = slow_disk ? preload_all({TEST_FAST_CLOCK_SEAM, TEST_SLOW_SYNC_SEAM}) : preload_env(TEST_FAST_CLOCK_SEAM);
    launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");
    launch.env.push_back("CAPTURE_CLOCK_SPEED=5");
    launch.env.push_back("CAPTURE_SLOW_SYNC_MS=300");
    ChildProcess child(launch);
    EXPECT_TRUE(board.wait_until_raw(5s));
    int next = 0;
    for (const auto until = Clock::now() + period; Clock::now() < until;) {
      stream_for(board, 20ms, &next);
      meanwhile();
    }
    EXPECT_TRUE(board.wait_until_taken(5s));
    child.send_signal(SIGINT);
    const auto status = child.wait(10s);
    EXPECT_TRUE(status && status->exited && status->code == 0) << child.err();
    std::vector<std::string> lines;
    for (const StderrLine& l : child.err_lines()) lines.push_back(l.text);
    return lines;
  }

  // The files named on lines "WHAT NAME ...".
  static std::vector<std::string> named(const std::vector<std::string>& lines, const std::string& what) {
    std::vector<std::string> names;
    const std::regex line(what + " ([^ ,]*)[ ,].*\n");
    for (const std::string& l : lines) {
      std::smatch m;
      if (std::regex_match(l, m, line)) names.push_back(m[1].str());
    }
    return names;
  }

  std::unique_ptr<MountedImage> disk;
  bool slow_disk = false;  // each sync 300 ms late, as on a slow SD card: a file takes a while to finish
};

// Limits that deleting the older recordings cannot meet delete none of
// them: said once, and the recording goes on into file after file.
struct OutOfReachCase {
  const char* name;
  const char* pattern;
  std::vector<std::string> limits;
  std::uint64_t left;  // the room the disk has before the recording, when not all of it
  const char* said;    // the one line that says why
};

class LimitOutOfReach : public RetentionOverTime, public ::testing::WithParamInterface<OutOfReachCase> {};

TEST_P(LimitOutOfReach, DeletesNoRecordingAndSaysSoOnce) {
  const OutOfReachCase& c = GetParam();
  if (c.left > 0) fill_but(c.left);
  const std::vector<std::string> lines = record(c.pattern, c.limits, 3s);

  const std::vector<std::string> saved = named(lines, "Saved");
  EXPECT_GE(saved.size(), 4u);
  EXPECT_EQ(std::vector<std::string>{}, named(lines, "Deleted"));
  for (const std::string& name : saved) EXPECT_TRUE(fs::exists(fs::path(dir / "disk") / name)) << name;
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
              return l.find("cannot be met") != std::string::npos;
            }));
  const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("cannot be met") != std::string::npos;
  });
  if (said != lines.end()) {
    EXPECT_TRUE(std::regex_match(*said, std::regex(c.said))) << *said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitOutOfReach,
    ::testing::Values(
        // The user's own file holds the disk: 8M can never be free.
        OutOfReachCase{"KeepFreeInDayFolders", "%Y-%m-%d/%H%M%S.wav", {"--keep-free=8M"}, 3 << 20,
                       "--keep-free=8M cannot be met: the file system holds [0-9]+ bytes that are not recordings; "
                       "none is deleted for it\n"},
        OutOfReachCase{"KeepFreeInOneFolder", "%H%M%S.wav", {"--keep-free=8M"}, 3 << 20,
                       "--keep-free=8M cannot be met: .*\n"},
        // Less than one file (FLAC: its size is not known at the start).
        OutOfReachCase{"MaxUseBelowOneFile", "%Y-%m-%d/%H%M%S.flac", {"--max-use=1K"}, 0,
                       "--max-use=1K cannot be met: the recordings that must stay hold [0-9]+ bytes; none is "
                       "deleted for it\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The bytes of the recordings on the disk, finished or not.
std::uint64_t recorded_bytes(const fs::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code gone;  // a file may be renamed or deleted meanwhile
  for (auto it = fs::recursive_directory_iterator(folder, gone); !gone && it != fs::end(it); it.increment(gone)) {
    const std::string name = it->path().filename();
    if (name.find(".wav") == std::string::npos) continue;
    const auto size = fs::file_size(it->path(), gone);
    if (!gone) bytes += size;
    gone.clear();
  }
  return bytes;
}

// --max-use within reach: the oldest go, never the file just finished, and
// the recordings on the disk (the finished ones, those being finished and
// the one being written) stay within the limit at every sync, so within it
// and a sync's audio (100 ms) at any moment; on a slow disk too, where
// files wait a while to be finished, and the limit holds but for the files
// that wait.
class MaxUse : public RetentionOverTime, public ::testing::WithParamInterface<bool> {};

TEST_P(MaxUse, CountsTheFilesInProgressAndKeepsTheNewest) {
  slow_disk = GetParam();
  constexpr std::uint64_t kLimit = 130 << 10;  // more than one file of 2 s, about ten of these
  std::uint64_t most = 0;
  const std::vector<std::string> lines = record("%Y-%m-%d/%H%M%S.wav", {"--max-use=130K"}, 4s, [&] {
    most = std::max(most, recorded_bytes(dir / "disk"));
  });

  std::vector<std::string> saved_so_far;
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, std::regex("Saved ([^ ]*) .*\n"))) saved_so_far.push_back(m[1].str());
    if (std::regex_match(l, m, std::regex("Deleted ([^ ,]*), .*\n"))) {
      ASSERT_FALSE(saved_so_far.empty());
      EXPECT_NE(saved_so_far.back(), m[1].str()) << "the file just finished went";
    }
  }
  EXPECT_GE(named(lines, "Deleted").size(), 3u);
  ASSERT_FALSE(saved_so_far.empty());
  EXPECT_TRUE(fs::exists(fs::path(dir / "disk") / saved_so_far.back()));
  // A sync's audio, twice (the recorder may be a sync late on a busy
  // machine), and a file's header and date.
  constexpr std::uint64_t kSyncsOfAudio = 2 * 100 * 64 + 44 + 46;
  // A slow disk may hold a file more than the limit while it finishes
  // them: one that cannot go before it is finished.
  constexpr std::uint64_t kFileOfTheSplit = 64000 * 2 / 5 + 44 + 46;  // 2 s of the clock, 0.4 s of audio
  EXPECT_LE(std::max(most, recorded_bytes(dir / "disk")), kLimit + kSyncsOfAudio + (slow_disk ? kFileOfTheSplit : 0));
}

INSTANTIATE_TEST_SUITE_P(Disks, MaxUse, ::testing::Bool(),
                         [](const auto& tc) { return tc.param ? "SlowDisk" : "FastDisk"; });

// What another program does in the folders while the recorder runs counts
// at the next file: here a collector takes each recording as soon as it is
// finished, so that the old ones of 2020 (30K) and the recorder's own (a
// few of 26K: the one being written, and one or two being finished or not
// yet known to be collected) stay within --max-use=200K, until an older
// one of 180K appears in a folder of its own. That one goes, and only that
// one: a recording collected is no longer counted.
TEST_F(RetentionOverTime, CountsWhatAnotherProgramAddsOrCollectsMeanwhile) {
  const fs::path top = dir / "disk";
  const auto plant = [&](const std::string& name, std::size_t bytes, std::time_t finished) {
    const fs::path path = top / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    const timespec times[2] = {{finished, 0}, {finished, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  const std::vector<std::string> old = {"2020-06-01/000000.wav", "2020-06-01/010000.wav", "2020-06-02/000000.wav"};
  std::time_t finished = 1'590'969'600;  // 1 June 2020
  for (const std::string& name : old) plant(name, 10 << 10, finished += 3600);
  const auto collect = [&] {
    std::error_code gone;
    for (auto it = fs::recursive_directory_iterator(top, gone); !gone && it != fs::end(it); it.increment(gone)) {
      const std::string name = it->path().lexically_relative(top);
      if (name.ends_with(".wav") && !name.starts_with("2020-") && !name.starts_with("2019-")) fs::remove(it->path(), gone);
      gone.clear();
    }
  };
  const auto start = Clock::now();
  bool added = false;
  const std::vector<std::string> lines = record("%Y-%m-%d/%H%M%S.wav", {"--max-use=200K"}, 4s, [&] {
    collect();
    if (!added && Clock::now() - start > 1500ms) {
      plant("2019-12-31/230000.wav", 180 << 10, 1'577'833'200);
      added = true;
    }
  });

  EXPECT_EQ(std::vector<std::string>{"2019-12-31/230000.wav"}, named(lines, "Deleted"));
  for (const std::string& name : old) EXPECT_TRUE(fs::exists(top / name)) << name;
  EXPECT_FALSE(fs::exists(top / "2019-12-31"));
}

// Limits that can never hold on the recording's disk (16 MiB) are usage
// errors at the start, before the board is opened.
TEST_F(RetentionOverTime, LimitsThatCanNeverHoldAreRefusedAtTheStart) {
  struct Refused {
    std::vector<std::string> options;
    const char* said;
  };
  const Refused refused[] = {
      {{"--keep-free=16M"}, "blockrec: --keep-free: 16M can never be free on a file system of [0-9]+ bytes\n"},
      {{"--max-use=100K"}, "blockrec: --max-use: 100K is less than one file of the split holds \\(128090 bytes\\)\n"},
  };
  for (const Refused& r : refused) {
    Launch launch;
    launch.args = program("blockrec");
    launch.args.insert(launch.args.end(), {"-o", "%Y-%m-%d/%H%M%S.wav", "--split", "2s"});
    launch.args.insert(launch.args.end(), r.options.begin(), r.options.end());
    launch.args.push_back(board.path());
    launch.cwd = dir / "disk";
    ChildProcess child(launch);
    const auto status = child.wait(10s);
    ASSERT_TRUE(status && status->exited) << child.err();
    EXPECT_EQ(2, status->code) << r.options[0];
    ASSERT_FALSE(child.err_lines().empty());
    EXPECT_TRUE(std::regex_match(child.err_lines()[0].text, std::regex(r.said))) << child.err_lines()[0].text;
  }
}

// The folder the next file goes into stays, even when a deletion empties
// it: here today's folder holds only an old recording, and a newer one
// lies in yesterday's.
TEST_F(RetentionOverTime, TheFolderOfTheNextFileStaysWhenADeletionEmptiesIt) {
  const std::time_t now = std::time(nullptr);
  const auto day = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string(text);
  };
  const std::string today_old = day(now) + "/000000.wav";
  const std::string yesterday_newer = day(now - 86400) + "/230000.wav";
  const std::vector<char> bytes(512 << 10, 'x');
  std::time_t finished = 1'795'000'000;
  for (const std::string& name : {today_old, yesterday_newer}) {
    const fs::path path = fs::path(dir / "disk") / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const timespec times[2] = {{finished, 0}, {finished, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    finished += 3600;
  }
  // The two hold 1 MiB: the older one must go for 700K.
  const std::vector<std::string> lines = record("%Y-%m-%d/%H%M%S.wav", {"--max-use=700K"}, 1s);

  EXPECT_EQ(std::vector<std::string>{today_old}, named(lines, "Deleted"));
  const std::vector<std::string> saved = named(lines, "Saved");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(day(now), saved.front().substr(0, 10));
  for (const std::string& name : saved) EXPECT_TRUE(fs::exists(fs::path(dir / "disk") / name)) << name;
}

}  // namespace
