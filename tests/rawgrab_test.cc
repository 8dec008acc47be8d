// rawgrab end to end: three seconds of whatever the simulated board sends.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <fstream>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

std::string saved(int bytes) { return "Saved capture.wav (" + std::to_string(bytes) + " bytes of audio)\n"; }

std::uint32_t le32_at(const std::vector<std::uint8_t>& file, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | file[at + i];
  return v;
}

class Rawgrab : public BoardTest {
 protected:
  // Runs a whole capture, sending `bytes` once the port is set up.
  std::unique_ptr<ChildProcess> capture(const std::vector<std::uint8_t>& bytes, Launch launch = {}) {
    auto child = start_on_board("rawgrab", std::move(launch));
    if (!bytes.empty()) {
      EXPECT_TRUE(board.send(bytes));
    }
    const auto status = child->wait(10s);
    EXPECT_TRUE(status && status->exited && status->code == 0) << child->err();
    return child;
  }
};

TEST_F(Rawgrab, StoresEveryByteAsSentFromAPortLeftCooked) {
  // The pty starts in Linux's default cooked state: canonical, echo, ICRNL, IXON, ISIG.
  std::vector<std::uint8_t> sent;
  for (int b = 0; b < 256; ++b) sent.push_back(static_cast<std::uint8_t>(b));
  sent.insert(sent.end(), {0x0D, 0x7F, 0x11, 0x13, 0x03, 0x04, 0x0A});  // 263 in all: odd

  auto child = capture(sent);
  const auto file = capture_bytes();
  EXPECT_EQ(sent, wav_data(file));
  EXPECT_EQ(44u + 263u, file.size());  // no pad byte
  EXPECT_EQ(263u, le32_at(file, 40));
  EXPECT_EQ(263u + 36u, le32_at(file, 4));
  EXPECT_EQ(saved(263), std::string(child->out().begin(), child->out().end()));
  EXPECT_EQ("", child->err());
  EXPECT_TRUE(board.take_echo().empty());
}

TEST_F(Rawgrab, StoresAFramedStreamWithItsSyncWords) {
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < 3; ++i) {
    const auto block = framed(numbered_payload(i));
    sent.insert(sent.end(), block.begin(), block.end());
  }
  capture(sent);
  EXPECT_EQ(sent, wav_data(capture_bytes()));
}

TEST_F(Rawgrab, ASilentBoardEndsTheCaptureAfterThreeSeconds) {
  std::ofstream(capture_path()) << std::string(9000, 'x');
  const auto started = Clock::now();
  auto child = capture({});
  const auto took = Clock::now() - started;
  EXPECT_GT(took, 2900ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(44u, capture_bytes().size());
  EXPECT_EQ(saved(0), std::string(child->out().begin(), child->out().end()));
  EXPECT_TRUE(read_wav_independently(capture_path()).readable);
}

// The board goes away half a second in: what came before is kept, the
// window still closes after three seconds, and the program does not spin on
// the dead line meanwhile.
TEST_F(Rawgrab, AnUnplugDuringTheCaptureKeepsWhatCameAndEndsOnTime) {
  const auto started = Clock::now();
  auto child = start_on_board("rawgrab");
  const std::vector<std::uint8_t> sent = {9, 8, 7, 0xCD, 0xAB, 6, 5};
  ASSERT_TRUE(board.send(sent));
  ASSERT_TRUE(board.wait_until_taken(2s));
  board.unplug();
  const auto status = child->wait(10s);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);
  EXPECT_GT(took, 2900ms);
  EXPECT_LT(took, 5s);
  EXPECT_LT(status->cpu_seconds, 0.3) << "spun on the unplugged line";
  EXPECT_EQ(sent, wav_data(capture_bytes()));
  EXPECT_EQ(saved(7), std::string(child->out().begin(), child->out().end()));
}

TEST_F(Rawgrab, ASummaryThatCannotBePrintedIsAFailure) {
  Launch launch;
  launch.stdout_path = "/dev/full";
  auto child = start_on_board("rawgrab", launch);
  board.send({1, 2, 3, 4});
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ("fflush: No space left on device\n", child->err());
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4}), wav_data(capture_bytes()));
}

TEST_F(Rawgrab, AnInterruptEndsItAtOnce) {
  auto child = start_on_board("rawgrab");
  child->send_signal(SIGINT);
  const auto status = child->wait(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(SIGINT, status->signal);
  EXPECT_TRUE(child->out().empty());
}

struct SetupFailure {
  const char* name;
  enum { no_board, regular_file, capture_is_directory } what;
  const char* line;
};

class RawgrabSetup : public Rawgrab, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(RawgrabSetup, FailsWithItsMessageAndStatusOne) {
  std::string port = board.path();
  switch (GetParam().what) {
    case SetupFailure::no_board: board.unplug(); break;
    case SetupFailure::regular_file:
      port = dir / "plain-file";
      std::ofstream(port) << "x";
      break;
    case SetupFailure::capture_is_directory: std::filesystem::create_directory(capture_path()); break;
  }
  auto child = start("rawgrab", {port});
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  // A missing board says what to do about it too.
  const std::string advice = GetParam().what == SetupFailure::no_board ? missing_device_advice("rawgrab", port) : "";
  EXPECT_EQ(GetParam().line + advice, child->err());
  EXPECT_TRUE(child->out().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawgrabSetup,
    ::testing::Values(SetupFailure{"NoBoard", SetupFailure::no_board, "open: No such file or directory\n"},
                      SetupFailure{"RegularFile", SetupFailure::regular_file,
                                   "tcgetattr: Inappropriate ioctl for device\n"},
                      SetupFailure{"CaptureIsADirectory", SetupFailure::capture_is_directory,
                                   "fopen: Is a directory\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Rawgrab, AWriteFailureKeepsExactlyTheBytesThatReachedTheFile) {
  Launch launch;
  launch.file_size_limit = 44 + 300;  // SIGXFSZ at its default, as after `ulimit -f`
  auto child = start_on_board("rawgrab", launch);
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < 20000; ++i) sent.push_back(static_cast<std::uint8_t>(i * 7));
  // rawgrab stops reading at the failure, so the board must not wait for it
  // (the board's end is non-blocking).
  std::optional<ExitStatus> status;
  for (std::size_t at = 0; at < sent.size() && !(status = child->wait(1ms));) {
    const ssize_t n = write(board.master(), sent.data() + at, std::min<std::size_t>(1024, sent.size() - at));
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  if (!status) status = child->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ("fwrite: File too large\n", child->err());
  EXPECT_EQ(saved(300), std::string(child->out().begin(), child->out().end()));
  const auto file = capture_bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 300), wav_data(file));
  EXPECT_EQ(300u, le32_at(file, 40));
}

// The three seconds are measured on the monotonic clock: a wall clock that
// jumps (here: runs a hundred times as fast) moves neither the window's end
// nor what is captured in it.
TEST_F(Rawgrab, AWallClockThatJumpsDoesNotMoveTheWindow) {
  Launch launch;
  launch.env = preload_env(TEST_FAST_CLOCK_SEAM);
  launch.env.push_back("CAPTURE_CLOCK_SPEED=100");
  const auto started = Clock::now();
  auto child = start_on_board("rawgrab", launch);
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < 25; ++i) {
    const std::vector<std::uint8_t> bytes(100, static_cast<std::uint8_t>(i + 1));
    board.send(bytes);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    std::this_thread::sleep_for(100ms);
  }
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);
  EXPECT_GE(Clock::now() - started, 2900ms) << "the window ended early";
  EXPECT_EQ(sent, wav_data(capture_bytes()));
}

}  // namespace
