// A board plugged back in is read again at once, not at the next retry two
// seconds after it went: the programs watch for its node to come back, also
// when the folder that holds it comes and goes with it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

struct ReplugCase {
  const char* name;
  const char* program;
  bool folder_goes;  // the board's folder goes with it, as /dev/serial/by-id/ does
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

  board.unplug();
  ASSERT_TRUE(child.wait_for_stderr("Device disconnected, retrying...\n", 5s));
  if (c.folder_goes) std::filesystem::remove(folder);
  std::this_thread::sleep_for(300ms);
  if (c.folder_goes) std::filesystem::create_directory(folder);
  const auto plugged = Clock::now();
  board.plug();
  ASSERT_TRUE(board.wait_until_raw(5s));
  EXPECT_LT(Clock::now() - plugged, 1s) << "read again only at the next retry";
  board.send_block(numbered_payload(1));
  ASSERT_TRUE(board.wait_until_taken(5s));

  child.send_signal(SIGINT);
  ASSERT_TRUE(child.wait(5s));
  const std::vector<std::uint8_t> kept =
      std::string(c.program) == "blockrec" ? wav_data(read_file(dir / "capture.wav")) : child.out();
  EXPECT_EQ((std::vector<int>{0, 1}), block_numbers(kept));
  EXPECT_EQ(1, child.count_in_stderr("Connected to " + board.path() + "\n") -
                   (std::string(c.program) == "blockpipe" ? 1 : 0))
      << child.err();
}

INSTANTIATE_TEST_SUITE_P(Cases, Replug,
                         ::testing::Values(ReplugCase{"Blockpipe", "blockpipe", false},
                                           ReplugCase{"Blockrec", "blockrec", false},
                                           ReplugCase{"BlockpipeFolderGoesToo", "blockpipe", true},
                                           ReplugCase{"BlockrecFolderGoesToo", "blockrec", true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A path whose node keeps changing and keeps failing (here a plain file,
// touched twenty times a second): a few early tries, then the 2-second
// pace, one line pair a try.
TEST(ReplugPace, ADeviceThatKeepsChangingAndFailingIsTriedAtTheRetrysPace) {
  TempDir dir;
  const std::string path = dir / "ttyNOT";
  std::ofstream(path) << "not a terminal";
  Launch launch;
  launch.args = program("blockpipe");
  launch.args.push_back(path);
  ChildProcess child(launch);
  const auto until = Clock::now() + 5s;
  for (int i = 0; Clock::now() < until; ++i) {
    std::filesystem::permissions(path, i % 2 == 0 ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
    child.collect_for(50ms);
  }
  const int tries = child.count_in_stderr("Waiting for device " + path + "...\n");
  EXPECT_EQ(tries, child.count_in_stderr("tcgetattr: Inappropriate ioctl for device\n"));
  EXPECT_GE(tries, 3);
  EXPECT_LE(tries, 3 + 4) << "the changes brought a try each";
}

}  // namespace
