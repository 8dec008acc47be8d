// One reader per board: a second program on a port that another holds is
// turned away before it reads a byte, instead of sharing the bytes with it
// and stitching blocks the board never sent.
#include <signal.h>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "open_tries.h"

namespace {

using namespace std::chrono_literals;

class OneReader : public BoardTest {
 protected:
  std::string in_use() const { return "Device " + board.path() + " is in use by another program\n"; }
};

class SecondRecorder : public OneReader, public ::testing::WithParamInterface<const char*> {};

// The second recorder starts in the same folder: the first one's capture.wav
// must come out whole.
TEST_P(SecondRecorder, ExitsOneAndLeavesTheFirstRecordingAlone) {
  auto first = start_on_board("blockrec");
  const Payload one = numbered_payload(1), two = numbered_payload(2);
  ASSERT_TRUE(board.send_block(one));
  ASSERT_TRUE(board.wait_until_taken(5s));

  auto second = start(GetParam(), {board.path()});
  const auto status = second->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ(in_use(), second->err());
  EXPECT_TRUE(second->out().empty());

  ASSERT_TRUE(board.send_block(two));
  ASSERT_TRUE(board.wait_until_taken(5s));
  first->send_signal(SIGINT);
  ASSERT_TRUE(first->wait(5s));
  EXPECT_EQ("Saved capture.wav with 1024 bytes of audio\n", first->err());
  EXPECT_EQ(concat({one, two}), wav_data(capture_bytes()));
}

INSTANTIATE_TEST_SUITE_P(Programs, SecondRecorder, ::testing::Values("blockrec", "rawgrab"),
                         [](const auto& tc) { return std::string(tc.param); });

// blockpipe tries the held port at the retry's pace, says so once, and
// takes the board once the recorder lets it go.
TEST_F(OneReader, BlockpipeWaitsForThePortAndTakesOverWhenTheRecorderEnds) {
  auto recorder = start_on_board("blockrec");
  const OpenTries tries(board.path(), dir / "opens");
  Launch launch;
  launch.env = tries.env();
  auto pipe = start("blockpipe", {board.path()}, launch);
  ASSERT_TRUE(tries.wait_for(*pipe, 3, 10s)) << pipe->err();
  EXPECT_EQ("Device " + board.path() + " is in use by another program: waiting until it is free\n", pipe->err());
  for (const double gap : gaps(tries.read())) EXPECT_NEAR(2.0, gap, 0.8);

  recorder->send_signal(SIGINT);
  ASSERT_TRUE(recorder->wait(5s));
  ASSERT_TRUE(pipe->wait_for_stderr("Connected to " + board.path() + " after ", 5s));
  const Payload p = numbered_payload(3);
  ASSERT_TRUE(board.send_block(p));
  ASSERT_TRUE(pipe->wait_for_stdout(512, 5s));
  EXPECT_EQ(concat({p}), pipe->out());
}

}  // namespace
