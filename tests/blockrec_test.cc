// blockrec end to end: the real program recording the simulated board.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

std::string saved(unsigned bytes) {
  return "Saved capture.wav with " + std::to_string(bytes) + " bytes of audio\n";
}

class Blockrec : public BoardTest {
 protected:
  std::unique_ptr<ChildProcess> recording(Launch launch = {}) {
    return start_on_board("blockrec", std::move(launch));
  }

  // Sends the blocks and waits until blockrec has read them.
  void send_blocks(const std::vector<Payload>& blocks) {
    for (const Payload& p : blocks) ASSERT_TRUE(board.send_block(p));
    ASSERT_TRUE(board.wait_until_taken(5s));
  }

  // Stops the recorder with `sig` and expects an orderly finish.
  void stop(ChildProcess& child, int sig = SIGINT) {
    child.send_signal(sig);
    const auto status = child.wait(5s);
    ASSERT_TRUE(status) << "still running after the stop signal";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(0, status->code);
  }
};

TEST_F(Blockrec, RecordsThePayloadsOfWholeBlocksInOrder) {
  auto child = recording();
  const std::vector<Payload> sent = {numbered_payload(1), numbered_payload(2), numbered_payload(3)};
  send_blocks(sent);
  stop(*child);

  const auto file = capture_bytes();
  EXPECT_EQ(44u + 1536u, file.size());
  EXPECT_EQ(concat(sent), wav_data(file));
  EXPECT_EQ(saved(1536), child->err());
  const WavReading wav = read_wav_independently(capture_path());
  ASSERT_TRUE(wav.readable);
  EXPECT_EQ("channels=2 rate=16000 width=2 frames=384", wav.format);
  EXPECT_EQ(concat(sent), wav.samples);
}

TEST_F(Blockrec, AnInterruptBeforeTheFirstBlockLeavesAnEmptyRecording) {
  std::ofstream(capture_path()) << std::string(5000, 'x');  // an earlier recording
  auto child = recording();
  stop(*child);
  EXPECT_EQ(44u, capture_bytes().size());
  EXPECT_EQ(saved(0), child->err());
  EXPECT_TRUE(read_wav_independently(capture_path()).readable);
}

TEST_F(Blockrec, ABlockHalfGatheredAtTheInterruptIsDropped) {
  auto child = recording();
  const std::vector<Payload> whole = {numbered_payload(1), numbered_payload(2)};
  send_blocks(whole);
  const Payload half = numbered_payload(3);
  board.send({0xCD, 0xAB});
  board.send(half.data(), 256);
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);
  EXPECT_EQ(concat(whole), wav_data(capture_bytes()));
  EXPECT_EQ(saved(1024), child->err());
}

struct StopCase {
  const char* name;
  int sig;
};

class BlockrecStop : public Blockrec, public ::testing::WithParamInterface<StopCase> {};

// The board has gone quiet, so the recorder sits in a read: the signal must
// end that read, not wait for the next byte.
TEST_P(BlockrecStop, EndsPromptlyWithAPlayableFileWhileTheBoardIsSilent) {
  auto child = recording();
  send_blocks({numbered_payload(1)});
  const auto asked = Clock::now();
  stop(*child, GetParam().sig);
  EXPECT_LT(Clock::now() - asked, 2s);
  EXPECT_EQ(saved(512), child->err());
  const WavReading wav = read_wav_independently(capture_path());
  ASSERT_TRUE(wav.readable);
  EXPECT_EQ(concat({numbered_payload(1)}), wav.samples);
}

// Started by a parent that blocked the stop signals: they still stop it.
TEST_P(BlockrecStop, EndsPromptlyWhenStartedWithTheStopSignalsBlocked) {
  Launch launch;
  launch.blocked_signals = {SIGINT, SIGTERM, SIGHUP};
  auto child = recording(launch);
  send_blocks({numbered_payload(1)});
  stop(*child, GetParam().sig);
  EXPECT_EQ(saved(512), child->err());
}

INSTANTIATE_TEST_SUITE_P(Signals, BlockrecStop,
                         ::testing::Values(StopCase{"Sigint", SIGINT}, StopCase{"Sigterm", SIGTERM},
                                           StopCase{"Sighup", SIGHUP}),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct IgnoredAtStart {
  const char* name;
  int sig;
  bool stops;  // whether the signal still stops the recording
};

class BlockrecIgnoredAtStart : public Blockrec, public ::testing::WithParamInterface<IgnoredAtStart> {};

// A script's `blockrec &` starts with SIGINT ignored, and Ctrl-C's signal
// must still stop it; `nohup blockrec` starts with SIGHUP ignored, and the
// terminal closing must not.
TEST_P(BlockrecIgnoredAtStart, StopsOnlyOnTheInterrupt) {
  const IgnoredAtStart& c = GetParam();
  Launch launch;
  launch.ignored_signals = {c.sig};
  auto child = recording(launch);
  child->send_signal(c.sig);
  if (c.stops) {
    const auto status = child->wait(5s);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(0, status->code);
  } else {
    EXPECT_FALSE(child->wait(500ms)) << "ended on a signal ignored at start";
    stop(*child);
  }
  EXPECT_EQ(saved(0), child->err());
}

INSTANTIATE_TEST_SUITE_P(Signals, BlockrecIgnoredAtStart,
                         ::testing::Values(IgnoredAtStart{"Sigint", SIGINT, true},
                                           IgnoredAtStart{"Sighup", SIGHUP, false},
                                           IgnoredAtStart{"Sigterm", SIGTERM, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Blockrec, KeepsRecordingIntoTheSameFileAcrossAnUnplug) {
  auto child = recording();
  const Payload before = numbered_payload(1), torn = numbered_payload(2), after = numbered_payload(3);
  send_blocks({before});
  board.send({0xCD, 0xAB});
  board.send(torn.data(), 100);
  ASSERT_TRUE(board.wait_until_taken(5s));
  board.unplug();
  const std::string waiting = "Waiting for device " + board.path() + "...\n";
  ASSERT_TRUE(child->wait_for_stderr(waiting, 5s));

  child->collect_for(2500ms);  // a try more, said by no line
  board.plug();
  ASSERT_TRUE(child->wait_for_stderr("Connected to " + board.path() + " after ", 5s));
  ASSERT_TRUE(board.wait_until_raw(5s));
  send_blocks({after});
  stop(*child);

  EXPECT_EQ(concat({before, after}), wav_data(capture_bytes()));
  // The wait said once, however many tries it took; the time away from the
  // moment the line went.
  const std::string lost = "Read error/disconnect mid-block, retrying...\n";
  const std::string retry =
      "open: No such file or directory\n" + missing_device_advice("blockrec", board.path()) + waiting;
  const std::string err = child->err();
  ASSERT_EQ(0u, err.find(lost + retry)) << err;
  EXPECT_TRUE(std::regex_match(err.substr(lost.size() + retry.size()),
                               std::regex("Connected to " + board.path() + " after [2-9]\\.[0-9] s away\n" + saved(1024))))
      << err;
}

TEST_F(Blockrec, AStopWhileWaitingForTheBoardFinishesAtOnce) {
  auto child = recording();
  send_blocks({numbered_payload(1)});
  board.unplug();
  ASSERT_TRUE(child->wait_for_stderr("Waiting for device", 5s));
  const auto asked = Clock::now();
  stop(*child);
  EXPECT_LT(Clock::now() - asked, 1s);
  EXPECT_EQ(concat({numbered_payload(1)}), wav_data(capture_bytes()));
  EXPECT_EQ(0u, child->err().find("Device disconnected, retrying...\n"));
}

TEST_F(Blockrec, WithoutTheBoardExitsOneAndLeavesAnEarlierRecordingAlone) {
  const std::string earlier(3000, 'r');
  std::ofstream(capture_path()) << earlier;
  board.unplug();
  auto child = start("blockrec", {board.path()});
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ("open: No such file or directory\n" + missing_device_advice("blockrec", board.path()), child->err());
  const auto file = capture_bytes();
  EXPECT_EQ(earlier, std::string(file.begin(), file.end()));
}

struct UnusableCapture {
  const char* name;
  enum { directory, fifo } what;
  const char* line;
};

class BlockrecUnusableCapture : public Blockrec, public ::testing::WithParamInterface<UnusableCapture> {};

// A file that cannot be created, or cannot be positioned to get its header,
// ends blockrec at once, without waiting for the first block.
TEST_P(BlockrecUnusableCapture, IsReportedAtOnce) {
  if (GetParam().what == UnusableCapture::directory) {
    std::filesystem::create_directory(capture_path());
  } else {
    ASSERT_EQ(0, mkfifo(capture_path().c_str(), 0644));
  }
  auto child = start("blockrec", {board.path()});
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ(GetParam().line, child->err());
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockrecUnusableCapture,
                         ::testing::Values(UnusableCapture{"Directory", UnusableCapture::directory,
                                                           "fopen: Is a directory\n"},
                                           UnusableCapture{"Fifo", UnusableCapture::fifo,
                                                           "fseek: Illegal seek\n"}),
                         [](const auto& tc) { return std::string(tc.param.name); });


// What a player makes of the file a killed recorder left: whole blocks, in
// order from the first, under a header that claims no more than the file
// holds. Returns the number of blocks.
std::size_t expect_whole_blocks_from_the_first(const std::string& path) {
  const auto file = read_file(path);
  EXPECT_LE(claimed_data_bytes(file), wav_data(file).size()) << "the header claims bytes the file lacks";
  const WavReading wav = read_wav_independently(path);
  EXPECT_TRUE(wav.readable);
  const std::size_t blocks = wav.samples.size() / 512;
  EXPECT_EQ(0u, wav.samples.size() % 512);
  std::vector<Payload> expected;
  for (int i = 0; i < static_cast<int>(blocks); ++i) expected.push_back(numbered_payload(i));
  EXPECT_EQ(concat(expected), wav.samples);
  return blocks;
}

TEST_F(Blockrec, AFileLeftByAKilledRecorderStillPlaysAllButTheLastSecond) {
  auto child = recording();
  int sent = 0;
  stream_for(board, 3500ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGKILL);
  ASSERT_TRUE(child->wait(5s));

  const std::size_t blocks = expect_whole_blocks_from_the_first(capture_path());
  EXPECT_GE(blocks, static_cast<std::size_t>(sent) - 125 * 3 / 2) << "of " << sent << " sent";
}

struct EarlyKill {
  const char* name;
  milliseconds streaming;
  bool unplug;             // the board goes away when the streaming ends...
  milliseconds then_kill;  // ...and the kill comes this much later
  std::size_t at_least;    // blocks the file must hold
};

class BlockrecEarlyKill : public Blockrec, public ::testing::WithParamInterface<EarlyKill> {};

// The header is there from the start, and brought up to date at the first
// block and when the board goes away.
TEST_P(BlockrecEarlyKill, StillLeavesAFileThatPlays) {
  const EarlyKill& c = GetParam();
  auto child = recording();
  int sent = 0;
  stream_for(board, c.streaming, &sent);
  if (c.unplug) {
    ASSERT_TRUE(board.wait_until_taken(5s));
    board.unplug();
  }
  std::this_thread::sleep_for(c.then_kill);
  child->send_signal(SIGKILL);
  ASSERT_TRUE(child->wait(5s));

  const std::size_t blocks = expect_whole_blocks_from_the_first(capture_path());
  EXPECT_GE(blocks, c.at_least);
  if (c.unplug) {
    EXPECT_EQ(static_cast<std::size_t>(sent), blocks) << "all were taken before the unplug";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockrecEarlyKill,
                         ::testing::Values(EarlyKill{"BeforeTheFirstBlock", 0ms, false, 300ms, 0},
                                           EarlyKill{"WithBlocksFlowing", 300ms, false, 0ms, 1},
                                           EarlyKill{"AfterTheBoardWentAway", 500ms, true, 3000ms, 1}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// `blockrec 2>&1 | tee log` after tee has ended: the next message meets a
// broken pipe, which finishes the recording instead of killing it.
TEST_F(Blockrec, ABrokenStderrFinishesTheRecordingInOrder) {
  int err_pipe[2];
  ASSERT_EQ(0, pipe2(err_pipe, O_CLOEXEC));
  Launch launch;
  launch.stderr_fd = err_pipe[1];
  auto child = recording(launch);
  close(err_pipe[1]);
  close(err_pipe[0]);  // the reader is gone
  const std::vector<Payload> sent = {numbered_payload(0), numbered_payload(1)};
  send_blocks(sent);
  board.unplug();  // "Device disconnected, retrying..." has nowhere to go

  const auto status = child->wait(5s);
  ASSERT_TRUE(status) << "still running after its stderr broke";
  EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
  EXPECT_EQ(0, status->code);
  const auto file = capture_bytes();
  EXPECT_EQ(concat(sent), wav_data(file));
  EXPECT_EQ(1024u, claimed_data_bytes(file));
  const WavReading wav = read_wav_independently(capture_path());
  ASSERT_TRUE(wav.readable);
  EXPECT_EQ(concat(sent), wav.samples);
}

// The signal lands after the loop has looked at its stop flag and before the
// wait for the silent board: it must still end that wait.
TEST_F(Blockrec, AStopThatLandsJustBeforeTheWaitEndsItAtOnce) {
  Launch launch;
  launch.env = preload_env(TEST_STOP_SEAM);
  const auto started = Clock::now();
  auto child = recording(launch);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status) << "the stop was lost: still waiting for the silent board";
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(0, status->code);
  EXPECT_EQ(saved(0), child->err());
  EXPECT_TRUE(read_wav_independently(capture_path()).readable);
}

struct WriteFailure {
  const char* name;
  rlim_t file_size_limit;
  const char* lines;  // what stderr ends with
  std::size_t file_size;
};

class BlockrecWriteFailure : public Blockrec, public ::testing::WithParamInterface<WriteFailure> {};

// The file may grow only so far (a full disk behaves the same): the recording
// stops, says why, and keeps only the whole blocks that reached the file.
TEST_P(BlockrecWriteFailure, StopsAndKeepsWhatReachedTheFile) {
  Launch launch;
  launch.file_size_limit = GetParam().file_size_limit;  // SIGXFSZ at its default, as after `ulimit -f`
  auto child = recording(launch);
  board.set_patience(0ms);  // the recorder stops reading at the failure
  std::optional<ExitStatus> status;
  for (int i = 0; i < 400 && !(status = child->wait(1ms)); ++i) board.send_block(numbered_payload(i));
  if (!status) status = child->wait(5s);

  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ(GetParam().lines, child->err());
  const auto file = capture_bytes();
  EXPECT_EQ(GetParam().file_size, file.size());
  if (file.size() >= 44) {
    const WavReading wav = read_wav_independently(capture_path());
    ASSERT_TRUE(wav.readable);
    std::vector<Payload> kept;
    for (int i = 0; i < static_cast<int>((file.size() - 44) / 512); ++i) kept.push_back(numbered_payload(i));
    EXPECT_EQ(concat(kept), wav.samples);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, BlockrecWriteFailure,
    ::testing::Values(WriteFailure{"RoomForThreeBlocks", 44 + 3 * 512 + 100,
                                   "fwrite: File too large\n"
                                   "Saved capture.wav with 1536 bytes of audio\n",
                                   44 + 3 * 512},
                      WriteFailure{"NoRoomForTheHeader", 20, "fflush: File too large\n", 20}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
