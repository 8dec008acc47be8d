// Devices the programs refuse at once rather than hang on or ruin: their
// own terminal (made raw under the user, Ctrl-C would stop nothing) and a
// FIFO (an open that waits for a writer, a read that is no board's).
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

class OwnTerminal : public BoardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OwnTerminal, IsRefusedAndLeftAsItWas) {
  PtyDevice terminal(dir / "terminal");
  const termios before = terminal.line_settings();
  Launch launch;
  launch.stderr_path = terminal.slave_path();
  auto child = start(GetParam(), {terminal.slave_path()}, launch);
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  const auto shown = terminal.take_echo();
  EXPECT_EQ("Device " + terminal.slave_path() + " is the terminal this program runs on\r\n",
            std::string(shown.begin(), shown.end()));
  EXPECT_EQ(before.c_lflag, terminal.line_settings().c_lflag) << "the terminal was changed";
}

INSTANTIATE_TEST_SUITE_P(Programs, OwnTerminal, ::testing::Values("blockrec", "blockpipe", "rawgrab"));

class FifoDevice : public BoardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FifoDevice, IsRefusedAtOnceAsNoTerminal) {
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  auto child = start(GetParam(), {fifo});
  const auto status = child->wait(5s);
  ASSERT_TRUE(status) << "still waiting in open";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ("tcgetattr: Inappropriate ioctl for device\n", child->err());
}

INSTANTIATE_TEST_SUITE_P(Programs, FifoDevice, ::testing::Values("blockrec", "rawgrab"));

}  // namespace
