// The recordings of a pattern as retention keeps them: the folders read
// once, then only what changed taken in at each look. Whatever another
// program does in the folders meanwhile (collects a recording, adds one in
// a folder of its own, rewrites or touches one, moves or removes a folder,
// replaces the top one), the next look keeps what reading the folders anew
// finds, in the same order: the oldest first.
#include "pattern_recordings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::time_t kDay = 1'795'000'000;  // 2026-11-18 (UTC)

// The recordings kept, oldest first: their names below the top folder and
// their bytes.
using Ages = std::vector<std::pair<std::string, std::uint64_t>>;

struct ChangeCase {
  const char* name;
  std::function<void(const fs::path& top)> change;  // what another program does
  Ages kept;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

// A file of `bytes` bytes at `path`, finished at `finished` (0: now).
void plant(const fs::path& path, std::size_t bytes, std::time_t finished = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
  if (finished == 0) return;
  const timespec times[2] = {{finished, 0}, {finished, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

class PatternRecordingsChange : public ::testing::TestWithParam<ChangeCase> {
 protected:
  void SetUp() override {
    plant(top / "2026-12-01/000000.wav", 100, kDay);
    plant(top / "2026-12-01/010000.wav", 200, kDay + 3'600);
    plant(top / "2026-12-02/000000.wav", 300, kDay + 86'400);
  }

  Ages ages(const PatternRecordings& recordings) const {
    Ages kept;
    const RecordingIndex& index = recordings.index();
    index.oldest_but([&](const std::string& path) {
      kept.emplace_back(path.substr(top.string().size() + 1), index.find(path)->bytes);
      return true;
    });
    return kept;
  }

  TempDir dir;
  const fs::path top = dir.path() / "rec";
  const NamePattern pattern{(top / "%Y-%m-%d/%H%M%S.wav").string()};
};

TEST_P(PatternRecordingsChange, TheNextLookKeepsWhatTheFoldersHold) {
  PatternRecordings recordings(pattern);
  recordings.look();
  ASSERT_EQ((Ages{{"2026-12-01/000000.wav", 100}, {"2026-12-01/010000.wav", 200}, {"2026-12-02/000000.wav", 300}}),
            ages(recordings));

  GetParam().change(top);
  recordings.look();
  EXPECT_EQ(GetParam().kept, ages(recordings));
  PatternRecordings read_anew(pattern);
  read_anew.look();
  EXPECT_EQ(ages(read_anew), ages(recordings));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PatternRecordingsChange,
    ::testing::Values(
        ChangeCase{"Collected",
                   [](const fs::path& top) { fs::remove(top / "2026-12-01/010000.wav"); },
                   {{"2026-12-01/000000.wav", 100}, {"2026-12-02/000000.wav", 300}}},
        // Older than all, in a folder made after the first look, beside a
        // file of no name of the pattern's and one in progress.
        ChangeCase{"AddedInANewFolder",
                   [](const fs::path& top) {
                     plant(top / "2026-11-30/230000.wav", 50, kDay - 3'600);
                     plant(top / "2026-11-30/notes.txt", 10, kDay - 7'200);
                     plant(top / "2026-11-30/231500.wav.part", 10, kDay - 7'200);
                   },
                   {{"2026-11-30/230000.wav", 50},
                    {"2026-12-01/000000.wav", 100},
                    {"2026-12-01/010000.wav", 200},
                    {"2026-12-02/000000.wav", 300}}},
        ChangeCase{"Rewritten",  // and so finished now
                   [](const fs::path& top) { plant(top / "2026-12-01/010000.wav", 250); },
                   {{"2026-12-01/000000.wav", 100}, {"2026-12-02/000000.wav", 300}, {"2026-12-01/010000.wav", 250}}},
        ChangeCase{"Touched",
                   [](const fs::path& top) {
                     const timespec times[2] = {{kDay + 90'000, 0}, {kDay + 90'000, 0}};
                     utimensat(AT_FDCWD, (top / "2026-12-01/000000.wav").c_str(), times, 0);
                   },
                   {{"2026-12-01/010000.wav", 200}, {"2026-12-02/000000.wav", 300}, {"2026-12-01/000000.wav", 100}}},
        ChangeCase{"FolderMovedAway",
                   [](const fs::path& top) { fs::rename(top / "2026-12-02", top / "kept"); },
                   {{"2026-12-01/000000.wav", 100}, {"2026-12-01/010000.wav", 200}}},
        ChangeCase{"FolderMovedIn",
                   [](const fs::path& top) { fs::rename(top / "2026-12-02", top / "2026-12-05"); },
                   {{"2026-12-01/000000.wav", 100}, {"2026-12-01/010000.wav", 200}, {"2026-12-05/000000.wav", 300}}},
        ChangeCase{"FolderRemoved",
                   [](const fs::path& top) { fs::remove_all(top / "2026-12-01"); },
                   {{"2026-12-02/000000.wav", 300}}},
        ChangeCase{"TopFolderReplaced",
                   [](const fs::path& top) {
                     fs::rename(top, top.string() + ".old");
                     plant(top / "2026-12-03/000000.wav", 400, kDay);
                   },
                   {{"2026-12-03/000000.wav", 400}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
