// blockpipe end to end: the real program against the simulated board.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "board_fixture.h"
#include "open_tries.h"

namespace {

using std::chrono::duration_cast;
using namespace std::chrono_literals;

const std::string kNoNode = "open: No such file or directory\n";

double seconds_between(const StderrLine& a, const StderrLine& b) {
  return std::chrono::duration<double>(b.at - a.at).count();
}

std::vector<StderrLine> lines_saying(const ChildProcess& child, const std::string& text) {
  std::vector<StderrLine> found;
  for (const StderrLine& l : child.err_lines()) {
    if (l.text == text) found.push_back(l);
  }
  return found;
}

class Blockpipe : public BoardTest {
 protected:
  // blockpipe on the board, connected.
  std::unique_ptr<ChildProcess> connected(Launch launch = {}) {
    auto child = start_on_board("blockpipe", std::move(launch));
    EXPECT_TRUE(child->wait_for_stderr("Connected to " + board.path() + "\n", 5s));
    return child;
  }
};

// The wait is said once, with what to do; the tries go on every 2 s
// meanwhile, in silence.
TEST_F(Blockpipe, WithNoBoardSaysSoOnceAndTriesEveryTwoSecondsOnTheDefaultDevice) {
  struct stat st {};
  if (stat("/dev/ttyESP32_A", &st) == 0) GTEST_SKIP() << "a real board is attached here";
  const OpenTries tries("/dev/ttyESP32_A", dir / "opens");
  Launch launch;
  launch.env = tries.env();
  auto child = start("blockpipe", {}, launch);
  ASSERT_TRUE(tries.wait_for(*child, 4, 15s)) << child->err();

  EXPECT_EQ(kNoNode + missing_device_advice("blockpipe", "/dev/ttyESP32_A") + "Waiting for device /dev/ttyESP32_A...\n",
            child->err());
  for (const OpenTries::Try& t : tries.read()) EXPECT_EQ(ENOENT, t.error);
  for (const double gap : gaps(tries.read())) EXPECT_NEAR(2.0, gap, 0.8);
  EXPECT_TRUE(child->out().empty());
}

TEST_F(Blockpipe, UsesThePathItIsGivenAndPicksUpTheBoardWhenPluggedIn) {
  board.unplug();
  auto child = start("blockpipe", {board.path()});
  const std::string waiting = "Waiting for device " + board.path() + "...\n";
  ASSERT_TRUE(child->wait_for_stderr(waiting, 5s));

  child->collect_for(2500ms);  // a try or two more, said by no line
  board.plug();
  ASSERT_TRUE(child->wait_for_stderr("Connected to " + board.path() + " after ", 5s));
  ASSERT_TRUE(board.wait_until_raw(5s));
  const std::vector<Payload> sent = {numbered_payload(1), numbered_payload(2)};
  for (const Payload& p : sent) board.send_block(p);
  ASSERT_TRUE(child->wait_for_stdout(1024, 5s));

  EXPECT_EQ(concat(sent), child->out());
  const std::string said = kNoNode + missing_device_advice("blockpipe", board.path()) + waiting;
  EXPECT_EQ(said, child->err().substr(0, said.size()));
  // "Connected to PATH after 2.5 s away": timed from the first try.
  EXPECT_TRUE(std::regex_match(child->err().substr(said.size()),
                               std::regex("Connected to " + board.path() + " after [2-9]\\.[0-9] s away\n")))
      << child->err();
  EXPECT_EQ(std::string::npos, child->err().find("/dev/ttyESP32_A"));
}

// A wait whose failure changes says each new one once: no node, then a
// node that is no terminal, then the board held by a recorder; and once the
// recorder lets it go, blockpipe takes it, with the time away since the
// first failure.
TEST_F(Blockpipe, AWaitSaysEachNewFailureOnce) {
  const std::string path = dir / "ttyCHANGING";
  const OpenTries tries(path, dir / "opens");
  Launch launch;
  launch.env = tries.env();
  auto child = start("blockpipe", {path}, launch);
  const std::string waiting = "Waiting for device " + path + "...\n";
  ASSERT_TRUE(tries.wait_for(*child, 2, 10s)) << child->err();
  std::ofstream(path) << "not a terminal";
  ASSERT_TRUE(tries.wait_for(*child, 4, 10s)) << child->err();
  auto recorder = start_on_board("blockrec");
  ASSERT_TRUE(board.wait_until_raw(5s));
  std::filesystem::remove(path);
  std::filesystem::create_symlink(board.path(), path);
  ASSERT_TRUE(tries.wait_for(*child, 6, 10s)) << child->err();
  recorder->send_signal(SIGINT);
  ASSERT_TRUE(recorder->wait(5s));
  ASSERT_TRUE(child->wait_for_stderr("Connected to " + path + " after ", 5s)) << child->err();

  const std::string said = kNoNode + missing_device_advice("blockpipe", path) + waiting +
                           "tcgetattr: Inappropriate ioctl for device\n" + waiting + "Device " + path +
                           " is in use by another program: waiting until it is free\n";
  EXPECT_EQ(said, child->err().substr(0, said.size()));
  EXPECT_TRUE(std::regex_match(child->err().substr(said.size()),
                               std::regex("Connected to " + path + " after [0-9]+(\\.[0-9])? s away\n")))
      << child->err();
}

// Raw audio is no text for a terminal: blockpipe says where to send it
// instead, before it opens the board.
TEST_F(Blockpipe, RefusesATerminalAsItsOutput) {
  PtyDevice terminal(dir / "ttyTERMINAL");
  Launch launch;
  launch.stdout_path = terminal.slave_path();
  auto child = start("blockpipe", {board.path()}, launch);
  const auto status = child->wait(milliseconds(5000));
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(2, status->code);
  EXPECT_EQ(
      "blockpipe: standard output is a terminal, and the audio is raw PCM: pipe it into a player or a file,"
      " such as blockpipe | aplay -t raw -f S16_LE -r 16000 -c 2\n",
      child->err());
  EXPECT_FALSE(board.wait_until_raw(milliseconds(200))) << "the board was opened";
}

TEST_F(Blockpipe, StdoutCarriesExactlyTheWholeBlocksPayloads) {
  auto child = connected();
  const std::vector<Payload> sent = {numbered_payload(1), numbered_payload(2), numbered_payload(3)};
  board.send({0x00, 0x11, 0xAB, 0xCD, 0x07});  // noise, an odd number of bytes
  board.send_block(sent[0]);
  board.send_block(sent[1]);
  board.send({0xCD});  // a lone first sync byte
  board.send_block(sent[2]);
  ASSERT_TRUE(child->wait_for_stdout(3 * 512, 5s));
  child->collect_for(200ms);
  EXPECT_EQ(concat(sent), child->out());
}

TEST_F(Blockpipe, ABlockReachesAPipeConsumerWithoutWaitingForMoreData) {
  auto child = connected();
  board.send_block(numbered_payload(9));
  ASSERT_TRUE(child->wait_for_stdout(512, 2s));
  EXPECT_EQ(concat({numbered_payload(9)}), child->out());
}

struct UnplugCase {
  const char* name;
  std::size_t torn_bytes;  // of the block the unplug cuts; 0: it comes between blocks
  const char* line;
  double retry_after_s;  // from the line to the first attempt to reopen
};

class BlockpipeUnplug : public Blockpipe, public ::testing::WithParamInterface<UnplugCase> {};

// Between blocks the board may take a while to come back, so the first try
// waits 2 s; inside a block the line dropped under it, so it tries at once.
// Either way the block it cut never comes out, and blocks flow again after.
TEST_P(BlockpipeUnplug, IsReportedRetriedAndDropsThePartialBlock) {
  const UnplugCase& c = GetParam();
  auto child = connected();
  const Payload first = numbered_payload(1), torn = numbered_payload(2), after = numbered_payload(3);
  board.send_block(first);
  if (c.torn_bytes > 0) {
    board.send({0xCD, 0xAB});
    board.send(torn.data(), c.torn_bytes);
  }
  ASSERT_TRUE(child->wait_for_stdout(512, 5s));
  ASSERT_TRUE(board.wait_until_taken(5s));
  board.unplug();
  ASSERT_TRUE(child->wait_for_stderr("Waiting for device", 10s));

  const auto lost = lines_saying(*child, c.line);
  const auto retry = lines_saying(*child, kNoNode);
  ASSERT_EQ(1u, lost.size());
  ASSERT_EQ(1u, retry.size());
  EXPECT_NEAR(c.retry_after_s, seconds_between(lost[0], retry[0]), 0.8);

  board.plug();
  ASSERT_TRUE(child->wait_for_stderr("Connected to", 5s, 2));
  ASSERT_TRUE(board.wait_until_raw(5s));
  board.send_block(after);
  ASSERT_TRUE(child->wait_for_stdout(1024, 5s));
  child->collect_for(100ms);
  EXPECT_EQ(concat({first, after}), child->out());
}

INSTANTIATE_TEST_SUITE_P(
    Where, BlockpipeUnplug,
    ::testing::Values(UnplugCase{"WhileSeeking", 0, "Device disconnected, retrying...\n", 2.0},
                      UnplugCase{"MidBlock", 200, "Read error/disconnect mid-block, retrying...\n", 0.0}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct StdoutFailure {
  const char* name;
  bool to_dev_full;     // otherwise the consumer closes the pipe
  bool ignore_sigpipe;
  std::optional<int> exit_code;  // none: ended by SIGPIPE
  const char* line;
};

class BlockpipeStdout : public Blockpipe, public ::testing::WithParamInterface<StdoutFailure> {};

TEST_P(BlockpipeStdout, EndsTheProgramWhenTheOutputIsGone) {
  const StdoutFailure& c = GetParam();
  Launch launch;
  if (c.to_dev_full) launch.stdout_path = "/dev/full";
  if (c.ignore_sigpipe) launch.ignored_signals = {SIGPIPE};
  auto child = connected(launch);
  if (!c.to_dev_full) child->close_stdout();
  board.send_block(numbered_payload(1));

  const auto status = child->wait(5s);
  ASSERT_TRUE(status) << "still running after its output went away";
  if (c.exit_code) {
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(*c.exit_code, status->code);
  } else {
    EXPECT_EQ(SIGPIPE, status->signal);
  }
  EXPECT_EQ("Connected to " + board.path() + "\n" + c.line, child->err());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockpipeStdout,
    ::testing::Values(StdoutFailure{"DevFull", true, false, 1, "write: No space left on device\n"},
                      StdoutFailure{"ClosedPipeSigpipeIgnored", false, true, 1, "write: Broken pipe\n"},
                      StdoutFailure{"ClosedPipeSigpipeDefault", false, false, std::nullopt, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A stdout handed over without blocking (O_NONBLOCK, set by the program
// that made the pipe) whose consumer pauses for longer than the pipe holds:
// blockpipe waits for it to take more, as it would on a pipe that blocks
// (the board's blocks meanwhile are lost at the board, some of them cut
// short), and streams on.
TEST_F(Blockpipe, WaitsForANonBlockingStdoutThatIsFull) {
  int out[2];
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
  UniqueFd consumer(out[0]);
  ASSERT_EQ(0, fcntl(out[1], F_SETFL, O_NONBLOCK));
  Launch launch;
  launch.stdout_fd = out[1];
  auto child = connected(launch);
  close(out[1]);
  board.set_patience(0ms);  // a board that cannot wait

  std::vector<std::uint8_t> got;
  auto take_what_is_there = [&] {
    for (pollfd p{consumer.get(), POLLIN, 0}; poll(&p, 1, 300) > 0;) {
      std::uint8_t buf[65536];
      const ssize_t n = read(consumer.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  };
  int next = 0;
  stream_for(board, 1500ms, &next);  // 187 blocks: more than the pipe holds
  take_what_is_there();
  const std::size_t during_pause = got.size() / 512;
  const int resumed = next;
  stream_for(board, 200ms, &next);
  take_what_is_there();

  EXPECT_FALSE(child->wait(0ms)) << "ended: " << child->err();
  EXPECT_EQ("Connected to " + board.path() + "\n", child->err());
  ASSERT_EQ(0u, got.size() % 512);
  EXPECT_GE(during_pause, 128u) << "a pipe's worth, at least";
  // The stream goes on: the blocks sent once the consumer is back come out
  // (but for the first few, which the receiver may need to find its step
  // again after the blocks cut short).
  const std::vector<std::uint8_t> last = concat({numbered_payload(next - 3), numbered_payload(next - 2),
                                                 numbered_payload(next - 1)});
  ASSERT_GE(next - resumed, 10);
  ASSERT_GE(got.size(), last.size());
  EXPECT_TRUE(std::equal(last.begin(), last.end(), got.end() - static_cast<std::ptrdiff_t>(last.size())));
}

// A signal that repeats every block and holds the sync word in one place
// (a 1 kHz tone can) may hold a receiver out of step for good: a second of
// blocks that all hold it at one byte is said once, and the stream goes on.
TEST_F(Blockpipe, SaysOnceWhenEveryBlockHoldsTheSyncWordInOnePlace) {
  auto child = connected();
  std::vector<Payload> sent;
  for (int i = 0; i < 126; ++i) {  // all of them fit in the pipe to the test
    Payload p = numbered_payload(i);
    p[300] = 0xCD;
    p[301] = 0xAB;
    sent.push_back(p);
    board.send_block(p);
  }
  ASSERT_TRUE(child->wait_for_stdout(126 * 512, 5s));
  EXPECT_EQ(concat(sent), child->out());
  EXPECT_EQ("Connected to " + board.path() +
                "\nEvery block holds the sync word at byte 300: the blocks may be read out of step\n",
            child->err());
}

// Said once per connection: not again while it goes on, and again when the
// board comes back from an unplug and the blocks hold it still.
TEST_F(Blockpipe, SaysItOnceOnEachConnection) {
  auto child = connected();
  int sent = 0;
  auto send_holding_the_sync_word = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      Payload p = numbered_payload(sent++);
      p[300] = 0xCD;
      p[301] = 0xAB;
      board.send_block(p);
      // Taken as they come: they are more than the pipe to the test holds.
      if (sent % 100 == 0) {
        ASSERT_TRUE(child->wait_for_stdout(static_cast<std::size_t>(sent) * 512, 5s));
      }
    }
    ASSERT_TRUE(child->wait_for_stdout(static_cast<std::size_t>(sent) * 512, 5s));
  };
  const std::string said = "Every block holds the sync word at byte 300: the blocks may be read out of step\n";
  send_holding_the_sync_word(3 * 125);
  EXPECT_EQ(1, child->count_in_stderr(said)) << child->err();

  board.unplug();
  ASSERT_TRUE(child->wait_for_stderr("Device disconnected, retrying...\n", 5s));
  board.plug();
  ASSERT_TRUE(child->wait_for_stderr("Connected to " + board.path() + " after ", 5s));
  ASSERT_TRUE(board.wait_until_raw(5s));
  send_holding_the_sync_word(130);
  EXPECT_EQ(2, child->count_in_stderr(said)) << child->err();
}

}  // namespace
