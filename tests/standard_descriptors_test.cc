// The programs started with standard descriptors closed, as a daemon or
// `prog <&- 2>&-` starts them: whatever they open next must not take the
// place of stdin, stdout or stderr, so that no message ends up in the audio.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

struct Closed {
  const char* name;
  std::vector<int> fds;
  bool has(int fd) const { return std::find(fds.begin(), fds.end(), fd) != fds.end(); }
};

const Closed kClosed[] = {
    {"Stdin", {0}},           {"Stdout", {1}},           {"Stderr", {2}},
    {"StdinAndStderr", {0, 2}}, {"StdoutAndStderr", {1, 2}}, {"All", {0, 1, 2}},
};

std::string name_of(const ::testing::TestParamInfo<Closed>& info) { return info.param.name; }

class ClosedAtStart : public BoardTest, public ::testing::WithParamInterface<Closed> {
 protected:
  Launch launch() const {
    Launch l;
    l.closed = GetParam().fds;
    return l;
  }

  // Unplugs the board and plugs it back once the program has seen it go, so
  // that the program reopens the port (and prints about it) meanwhile.
  void replug() {
    ASSERT_TRUE(board.wait_until_taken(5s));
    board.unplug();
    std::this_thread::sleep_for(100ms);
    board.plug();
    ASSERT_TRUE(board.wait_until_raw(10s)) << "the port was not reopened";
  }
};

using BlockrecClosedAtStart = ClosedAtStart;

TEST_P(BlockrecClosedAtStart, RecordsExactlyThePayloadsThroughAReplug) {
  auto child = start_on_board("blockrec", launch());
  const Payload before = numbered_payload(1), after = numbered_payload(2);
  ASSERT_TRUE(board.send_block(before));
  replug();
  ASSERT_TRUE(board.send_block(after));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);

  const auto file = capture_bytes();
  EXPECT_EQ(44u + 1024u, file.size());
  EXPECT_EQ(concat({before, after}), wav_data(file));
  EXPECT_EQ(1024u, claimed_data_bytes(file));
  if (!GetParam().has(2)) {
    const std::string last = "Saved capture.wav with 1024 bytes of audio\n";
    EXPECT_EQ(last, child->err().substr(child->err().size() - std::min(child->err().size(), last.size())));
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, BlockrecClosedAtStart, ::testing::ValuesIn(kClosed), name_of);

using RawgrabClosedAtStart = ClosedAtStart;

TEST_P(RawgrabClosedAtStart, StoresExactlyTheBytesSent) {
  auto child = start_on_board("rawgrab", launch());
  const std::vector<std::uint8_t> sent = {1, 2, 3, 0xCD, 0xAB, 4, 5};
  ASSERT_TRUE(board.send(sent));
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << child->err();

  const auto file = capture_bytes();
  EXPECT_EQ(44u + sent.size(), file.size());
  EXPECT_EQ(sent, wav_data(file));
  if (!GetParam().has(1)) {
    EXPECT_EQ("Saved capture.wav (7 bytes of audio)\n", std::string(child->out().begin(), child->out().end()));
  }
  if (!GetParam().has(2)) {
    EXPECT_EQ("", child->err());
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, RawgrabClosedAtStart, ::testing::ValuesIn(kClosed), name_of);

using BlockpipeClosedAtStart = ClosedAtStart;

// stdout is blockpipe's audio: without it there is nothing to do, and it says
// so at once; with it, it carries exactly the payloads.
TEST_P(BlockpipeClosedAtStart, StreamsExactlyThePayloadsOrRefusesToStartWithoutStdout) {
  if (GetParam().has(1)) {
    auto child = start("blockpipe", {board.path()}, launch());
    const auto status = child->wait(5s);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(1, status->code);
    if (!GetParam().has(2)) {
      EXPECT_EQ("stdout: Bad file descriptor\n", child->err());
    }
    return;
  }
  auto child = start_on_board("blockpipe", launch());
  const Payload before = numbered_payload(1), after = numbered_payload(2);
  ASSERT_TRUE(board.send_block(before));
  ASSERT_TRUE(child->wait_for_stdout(512, 5s));
  replug();
  ASSERT_TRUE(board.send_block(after));
  ASSERT_TRUE(child->wait_for_stdout(1024, 5s));
  child->collect_for(100ms);
  EXPECT_EQ(concat({before, after}), child->out());
}

INSTANTIATE_TEST_SUITE_P(Descriptors, BlockpipeClosedAtStart, ::testing::ValuesIn(kClosed), name_of);

}  // namespace
