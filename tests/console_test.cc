// Standard error never holds a program up: a terminal that takes no output
// while messages are due, and a recorder run as a background job of a shell
// whose terminal stops such jobs when they write (`stty tostop`).
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

class Console : public BoardTest {
 protected:
  // Everything the terminal has shown so far.
  std::string screen() {
    const auto bytes = terminal.take_echo();
    shown_.append(bytes.begin(), bytes.end());
    return shown_;
  }

  // Sends numbered blocks at the board's pace for `period` from a board that
  // cannot wait: a block the port cannot take is counted as refused. The
  // output of `reader`, when given, is read meanwhile.
  void stream_without_waiting(milliseconds period, int* next, int* refused, ChildProcess* reader = nullptr) {
    board.set_patience(0ms);
    for (const auto until = Clock::now() + period; Clock::now() < until; ++*next) {
      if (!board.send_block(numbered_payload(*next))) ++*refused;
      if (reader != nullptr) {
        reader->collect_for(8ms);
      } else {
        std::this_thread::sleep_for(8ms);
      }
    }
  }

  PtyDevice terminal{dir / "terminal"};

 private:
  std::string shown_;
};

std::vector<Payload> numbered(int from, int to) {
  std::vector<Payload> blocks;
  for (int i = from; i < to; ++i) blocks.push_back(numbered_payload(i));
  return blocks;
}

class HeldTerminal : public Console, public ::testing::WithParamInterface<const char*> {};

// Ctrl-S, then the board is unplugged and plugged back: the lines about it
// cannot be shown. The program goes on all the same, back on the board and
// reading every block, and the lines come out whole and in order once the
// terminal takes output again.
TEST_P(HeldTerminal, HoldsUpNeitherTheBoardNorTheMessages) {
  const bool recorder = std::string(GetParam()) == "blockrec";
  Launch launch;
  launch.stderr_path = terminal.slave_path();
  auto child = start_on_board(GetParam(), launch);
  UniqueFd tty(open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(tty);
  ASSERT_EQ(0, tcflow(tty.get(), TCOOFF));
  board.unplug();
  std::this_thread::sleep_for(200ms);
  board.plug();
  ASSERT_TRUE(board.wait_until_raw(10s)) << "not back on the board while its terminal is held";
  int sent = 0, refused = 0;
  ChildProcess* consumer = recorder ? nullptr : child.get();
  stream_without_waiting(1500ms, &sent, &refused, consumer);
  ASSERT_EQ(0, tcflow(tty.get(), TCOON));
  stream_without_waiting(500ms, &sent, &refused, consumer);
  ASSERT_TRUE(board.wait_until_taken(5s));
  EXPECT_EQ(0, refused) << "blocks the program left on the line";

  if (recorder) {
    child->send_signal(SIGINT);
    ASSERT_TRUE(child->wait(5s));
    EXPECT_EQ(concat(numbered(0, sent)), wav_data(capture_bytes()));
  } else {
    ASSERT_TRUE(child->wait_for_stdout(static_cast<std::size_t>(sent) * 512, 5s));
    EXPECT_EQ(concat(numbered(0, sent)), child->out());
  }
  std::this_thread::sleep_for(200ms);
  const std::string shown = screen();
  const auto lost = shown.find("Device disconnected, retrying...\r\n");
  const auto back = shown.rfind("Connected to " + board.path() + " after ");
  ASSERT_NE(std::string::npos, lost) << shown;
  ASSERT_NE(std::string::npos, back) << shown;
  EXPECT_LT(lost, back) << shown;
}

// The same lines held back, and then a board that sends nothing: the lines
// reach the terminal as soon as it takes output again, not with the next
// block.
TEST_P(HeldTerminal, ShowsTheLinesItHeldWhileTheBoardIsSilent) {
  Launch launch;
  launch.stderr_path = terminal.slave_path();
  auto child = start_on_board(GetParam(), launch);
  UniqueFd tty(open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(tty);
  std::this_thread::sleep_for(200ms);
  const std::size_t before = screen().size();  // blockpipe's first "Connected to"
  ASSERT_EQ(0, tcflow(tty.get(), TCOOFF));
  board.unplug();
  std::this_thread::sleep_for(200ms);
  board.plug();
  ASSERT_TRUE(board.wait_until_raw(10s)) << "not back on the board while its terminal is held";
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(before, screen().size()) << "the terminal was not held";

  ASSERT_EQ(0, tcflow(tty.get(), TCOON));
  std::string shown;
  for (const auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    shown = screen().substr(before);
    if (shown.find("Connected to " + board.path() + " after ") != std::string::npos) break;
  }
  EXPECT_NE(std::string::npos, shown.find("Device disconnected, retrying...\r\n")) << shown;
  EXPECT_NE(std::string::npos, shown.find("Connected to " + board.path() + " after ")) << shown;
}

INSTANTIATE_TEST_SUITE_P(Programs, HeldTerminal, ::testing::Values("blockrec", "blockpipe"));

// A stop while the terminal holds a message back ends the recording at once.
TEST_F(Console, AStopWhileTheTerminalHoldsAMessageEndsTheRecordingAtOnce) {
  Launch launch;
  launch.stderr_path = terminal.slave_path();
  auto child = start_on_board("blockrec", launch);
  board.send_block(numbered_payload(0));
  ASSERT_TRUE(board.wait_until_taken(5s));
  UniqueFd tty(open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_EQ(0, tcflow(tty.get(), TCOOFF));
  board.unplug();  // "Device disconnected, retrying..." is due
  std::this_thread::sleep_for(300ms);
  const auto asked = Clock::now();
  child->send_signal(SIGTERM);
  const auto status = child->wait(5s);
  ASSERT_TRUE(status) << "held up by its terminal";
  EXPECT_LT(Clock::now() - asked, 2s);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(0, status->code);
  EXPECT_EQ(concat({numbered_payload(0)}), wav_data(capture_bytes()));
  EXPECT_EQ(512u, claimed_data_bytes(capture_bytes()));
  tcflow(tty.get(), TCOON);
}

// `blockrec DEVICE &` from a shell with job control, on a terminal set to
// stop background jobs that write to it: the recorder records on, draws no
// status line over the shell's, and stops in order on SIGINT.
TEST_F(Console, ABackgroundRecorderOnATerminalThatStopsWritersRecordsOn) {
  std::string command;
  for (const std::string& word : program("blockrec")) command += "'" + word + "' ";
  command += "'" + board.path() + "'";
  const std::string pid_file = dir / "recorder.pid";
  UniqueFd tty(open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(tty);
  Launch launch;
  launch.args = {"/bin/sh", "-c",
                 "set -m; stty tostop; " + command + " & echo $! >'" + pid_file + ".new'; mv '" + pid_file +
                     ".new' '" + pid_file + "'; wait"};
  launch.cwd = dir.path().string();
  launch.stdin_fd = launch.stdout_fd = launch.stderr_fd = tty.get();
  launch.controlling_terminal = true;
  ChildProcess shell(launch);
  ASSERT_TRUE(board.wait_until_raw(10s));
  pid_t recorder = 0;
  std::ifstream(pid_file) >> recorder;
  ASSERT_GT(recorder, 0);

  int sent = 0, refused = 0;
  stream_without_waiting(2500ms, &sent, &refused);
  ASSERT_TRUE(board.wait_until_taken(5s)) << "the recorder stopped reading";
  EXPECT_EQ(0, refused);
  kill(recorder, SIGINT);
  const auto status = shell.wait(5s);
  ASSERT_TRUE(status) << "the recorder did not end";
  EXPECT_EQ(concat(numbered(0, sent)), wav_data(capture_bytes()));
  const std::string shown = screen();
  EXPECT_EQ(std::string::npos, shown.find("Recording 0:")) << shown;
  EXPECT_NE(std::string::npos, shown.find("Saved capture.wav with " + std::to_string(sent * 512))) << shown;
}

// Messages held back by a stopped terminal while signals land (each one a
// request for the next file, whose lines pile up): every line still reaches
// the screen whole and in order once the terminal takes output again.
TEST_F(Console, MessagesHeldBackWhileSignalsLandReachTheScreenWholeAndInOrder) {
  Launch launch;
  launch.stderr_path = terminal.slave_path();
  auto child = start("blockrec", {"-o", "take.wav", "--split", "1h", board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  UniqueFd tty(open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_EQ(0, tcflow(tty.get(), TCOOFF));
  for (int i = 0; i < 6; ++i) {
    board.send_block(numbered_payload(i));
    ASSERT_TRUE(board.wait_until_taken(5s));
    child->send_signal(SIGUSR1);
    child->send_signal(SIGWINCH);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(0, tcflow(tty.get(), TCOON));
  child->send_signal(SIGINT);
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);
  std::this_thread::sleep_for(100ms);
  // (The terminal may or may not have put a carriage return before each
  // newline by then: that is its own doing.)
  std::string shown = screen();
  std::erase(shown, '\r');
  // Each file's lines, whole, in order: begun before saved, and the files
  // in the order they came.
  std::size_t begun_at = 0, saved_at = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = i == 0 ? "take.wav" : "take_00" + std::to_string(i) + ".wav";
    const auto begun = shown.find("Recording into " + name + "\n", begun_at);
    const auto saved = shown.find("Saved " + name + " with 512 bytes of audio\n", saved_at);
    ASSERT_NE(std::string::npos, begun) << name << ":\n" << shown;
    ASSERT_NE(std::string::npos, saved) << name << ":\n" << shown;
    EXPECT_LT(begun, saved) << name;
    begun_at = begun + 1;
    saved_at = saved + 1;
  }
}

}  // namespace
