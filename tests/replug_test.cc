// A board plugged back in is read again at once, not at the next retry two
// seconds after it went: the programs watch for its node to come back, also
// when the folder that holds it comes and goes with it, or was replaced
// while the board was there, and at every replug of a run of them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "board_fixture.h"
#include "open_tries.h"

namespace {

using namespace std::chrono_literals;

// What happens to the folder that holds the board's node.
enum class Folder {
  stays,
  goes,      // goes with the board, as /dev/serial/by-id/ does
  replaced,  // replaced by a new one while the board is there
};

struct ReplugCase {
  const char* name;
  const char* program;
  Folder folder;
};

class Replug : public ::testing::TestWithParam<ReplugCase> {
 protected:
  TempDir dir;
  std::string folder = dir / "by-id";
};

TEST_P(Replug, TheBoardIsReadAgainWithinASecondOfComingBack) {
  const ReplugCase& c = GetParam();
  std::filesystem::create_directory(folder);
  PtyDevice board(folder + "/ttyBOARD");
  Launch launch;
  launch.args = program(c.program);
  launch.args.push_back(board.path());
  launch.cwd = dir.path().string();
  ChildProcess child(launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  board.send_block(numbered_payload(0));
  ASSERT_TRUE(board.wait_until_taken(5s));

  // Three replugs in a row, each read again at once.
  constexpr int kReplugs = 3;
  for (int replug = 1; replug <= kReplugs; ++replug) {
    if (c.folder == Folder::replaced) {
      std::filesystem::rename(folder, folder + ".old");
      std::filesystem::create_directory(folder);
      std::filesystem::remove_all(folder + ".old");
    }
    board.unplug();
    ASSERT_TRUE(child.wait_for_stderr("Device disconnected, retrying...\n", 5s, replug));
    if (c.folder == Folder::goes) std::filesystem::remove(folder);
    std::this_thread::sleep_for(300ms);
    if (c.folder == Folder::goes) std::filesystem::create_directory(folder);
    const auto plugged = Clock::now();
    board.plug();
    ASSERT_TRUE(board.wait_until_raw(5s));
    EXPECT_LT(Clock::now() - plugged, 1s) << "replug " << replug << " read again only at the next retry\n" << child.err();
    board.send_block(numbered_payload(replug));
    ASSERT_TRUE(board.wait_until_taken(5s));
  }

  child.send_signal(SIGINT);
  ASSERT_TRUE(child.wait(5s));
  const std::vector<std::uint8_t> kept =
      std::string(c.program) == "blockrec" ? wav_data(read_file(dir / "capture.wav")) : child.out();
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), block_numbers(kept));
  // Each return said with the time away, each well under the retry's pause.
  EXPECT_EQ(kReplugs, child.count_in_stderr("Connected to " + board.path() + " after "));
  const std::regex soon("Connected to [^\n]* after [01]\\.[0-9] s away\n");
  EXPECT_EQ(kReplugs, std::distance(std::sregex_iterator(child.err().begin(), child.err().end(), soon),
                                    std::sregex_iterator()))
      << child.err();
}

INSTANTIATE_TEST_SUITE_P(Cases, Replug,
                         ::testing::Values(ReplugCase{"Blockpipe", "blockpipe", Folder::stays},
                                           ReplugCase{"Blockrec", "blockrec", Folder::stays},
                                           ReplugCase{"BlockpipeFolderGoesToo", "blockpipe", Folder::goes},
                                           ReplugCase{"BlockrecFolderGoesToo", "blockrec", Folder::goes},
                                           ReplugCase{"BlockpipeFolderReplaced", "blockpipe", Folder::replaced},
                                           ReplugCase{"BlockrecFolderReplaced", "blockrec", Folder::replaced}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A path whose node keeps changing and keeps failing (here a plain file,
// touched twenty times a second): a few early tries, then the 2-second
// pace, as the opens show; the failure is said once, as it never changes.
TEST(ReplugPace, ADeviceThatKeepsChangingAndFailingIsTriedAtTheRetrysPace) {
  TempDir dir;
  const std::string path = dir / "ttyNOT";
  std::ofstream(path) << "not a terminal";
  const OpenTries opens(path, dir / "opens");
  Launch launch;
  launch.args = program("blockpipe");
  launch.args.push_back(path);
  launch.env = opens.env();
  ChildProcess child(launch);
  const auto until = Clock::now() + 5s;
  for (int i = 0; Clock::now() < until; ++i) {
    std::filesystem::permissions(path, i % 2 == 0 ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
    child.collect_for(50ms);
  }
  const auto tries = static_cast<int>(opens.read().size());
  EXPECT_GE(tries, 3);
  EXPECT_LE(tries, 3 + 4) << "the changes brought a try each";
  EXPECT_EQ("tcgetattr: Inappropriate ioctl for device\nWaiting for device " + path + "...\n", child.err());
}

}  // namespace
