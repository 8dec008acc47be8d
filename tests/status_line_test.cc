// blockrec's status line on a terminal: what it shows of the audio it hears,
// that it keeps ticking when the board is silent or away, that it gives way
// to every message, and that a terminal that stops taking output never holds
// up the recording.
#include "status_line.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <regex>
#include <thread>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

struct LevelCase {
  const char* name;
  int peak;
  const char* shown;
};

class Level : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Level, IsTheRoundedDbfsOfThePeak) {
  char text[8];
  format_level(text, sizeof text, GetParam().peak);
  EXPECT_STREQ(GetParam().shown, text);
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, Level,
    ::testing::Values(LevelCase{"DigitalSilence", 0, "-inf"}, LevelCase{"NegativeFullScale", 32768, "0"},
                      LevelCase{"PositiveFullScale", 32767, "0"}, LevelCase{"Half", 16384, "-6"},
                      LevelCase{"OneStep", 1, "-90"}, LevelCase{"JustBelowMinusSixAndAHalf", 15504, "-7"},
                      LevelCase{"JustAboveMinusSixAndAHalf", 15505, "-6"}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct ViewCase {
  const char* name;
  StatusView view;
  const char* shown;
};

StatusView view_of(StatusView::Board board, long long quiet, Peaks peaks, std::uint64_t clipped,
                     std::uint64_t skipped, std::uint64_t reconnects) {
  StatusView v;
  v.seconds = 83;
  v.stored = 5312000;
  v.board = board;
  v.quiet_seconds = quiet;
  v.peaks = peaks;
  v.clipped = clipped;
  v.skipped = skipped;
  v.reconnects = reconnects;
  return v;
}

// The figures of a source: who records from it, its buffer, its counts.
struct Source {
  std::uint64_t consumers;
  double buffer_seconds;
  std::uint64_t underruns, overruns, missed, late, jumps;
};

// blocksource's line, with no files kept, offering a source.
StatusView offering(const Source& src) {
  StatusView v = view_of(StatusView::Board::sending, 0, {4125, 2923}, 0, 0, 0);
  v.files = false;
  SourceFigures& f = v.source.emplace();
  f.consumers = src.consumers;
  f.buffer_seconds = src.buffer_seconds;
  f.underruns = src.underruns;
  f.overruns = src.overruns;
  f.missed_cycles = src.missed;
  f.late_cycles = src.late;
  f.rate_jumps = src.jumps;
  return v;
}

class Line : public ::testing::TestWithParam<ViewCase> {};

TEST_P(Line, ReadsAsTheUserSeesIt) {
  char text[256];
  format_status_line(text, sizeof text, GetParam().view);
  EXPECT_STREQ(GetParam().shown, text);
}

INSTANTIATE_TEST_SUITE_P(
    Views, Line,
    ::testing::Values(
        ViewCase{"Sending", view_of(StatusView::Board::sending, 0, {4125, 2923}, 0, 0, 0),
                 "Recording 0:01:23, 5312000 bytes stored, L -18 dB R -21 dB, 0 clipped"},
        ViewCase{"Silent", view_of(StatusView::Board::silent, 7, {}, 12, 1, 0),
                 "Recording 0:01:23, 5312000 bytes stored, no audio for 0:00:07, 12 clipped, 1 byte skipped"},
        ViewCase{"Away", view_of(StatusView::Board::away, 3725, {}, 0, 18, 2),
                 "Recording 0:01:23, 5312000 bytes stored, waiting for the board for 1:02:05, 0 clipped, "
                 "18 bytes skipped, 2 reconnects"},
        ViewCase{"WithTheBoardsRate", [] {
                   StatusView v = view_of(StatusView::Board::sending, 0, {4125, 2923}, 0, 0, 1);
                   v.board_ppm = 12.4;
                   return v;
                 }(),
                 "Recording 0:01:23, 5312000 bytes stored, L -18 dB R -21 dB, 0 clipped, 1 reconnect, board +12 ppm"},
        ViewCase{"ASlowBoard", [] {
                   StatusView v = view_of(StatusView::Board::sending, 0, {4125, 2923}, 0, 0, 0);
                   v.board_ppm = -1240.6;
                   return v;
                 }(),
                 "Recording 0:01:23, 5312000 bytes stored, L -18 dB R -21 dB, 0 clipped, board -1241 ppm"},
        ViewCase{"ABoardOnTime", [] {
                   StatusView v = view_of(StatusView::Board::sending, 0, {4125, 2923}, 0, 0, 0);
                   v.board_ppm = -0.4;
                   return v;
                 }(),
                 "Recording 0:01:23, 5312000 bytes stored, L -18 dB R -21 dB, 0 clipped, board 0 ppm"},
        ViewCase{"OfferingWithNoFiles", [] {
                   StatusView v = view_of(StatusView::Board::sending, 0, {4125, 2923}, 0, 0, 0);
                   v.files = false;
                   return v;
                 }(),
                 "Offering 0:01:23, L -18 dB R -21 dB, 0 clipped"},
        ViewCase{"ASourceTwoRecordFrom", offering({2, 0.0984, 0, 0, 0, 0, 0}),
                 "Offering 0:01:23, L -18 dB R -21 dB, 0 clipped, recorded by 2, buffer 98 ms, 0 underruns, "
                 "0 overruns"},
        ViewCase{"ASourceNobodyRecordsFrom", offering({0, 0, 0, 0, 0, 0, 0}),
                 "Offering 0:01:23, L -18 dB R -21 dB, 0 clipped, recorded by none, buffer 0 ms, 0 underruns, "
                 "0 overruns"},
        ViewCase{"ASourceWithGaps", offering({1, 0.052, 1, 3, 2, 1, 1}),
                 "Offering 0:01:23, L -18 dB R -21 dB, 0 clipped, recorded by 1, buffer 52 ms, 1 underrun, "
                 "3 overruns, 2 missed cycles, 1 late cycle, 1 rate jump"},
        ViewCase{"ASourceWithMoreGaps", offering({1, 0.052, 2, 1, 1, 4, 3}),
                 "Offering 0:01:23, L -18 dB R -21 dB, 0 clipped, recorded by 1, buffer 52 ms, 2 underruns, "
                 "1 overrun, 1 missed cycle, 4 late cycles, 3 rate jumps"}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct RateCase {
  const char* name;
  std::optional<RateEstimate> rate;
  std::optional<double> shown;
};

class Rate : public ::testing::TestWithParam<RateCase> {};

// The board's rate waits on the line until it is known to a few ppm.
TEST_P(Rate, IsShownOnceKnownToFivePpm) { EXPECT_EQ(GetParam().shown, rate_shown(GetParam().rate)); }

INSTANTIATE_TEST_SUITE_P(Bounds, Rate,
                         ::testing::Values(RateCase{"NotYetMeasured", std::nullopt, std::nullopt},
                                           RateCase{"WithinFive", RateEstimate{12.4, 5.0}, 12.4},
                                           RateCase{"JustBeyondFive", RateEstimate{12.4, 5.01}, std::nullopt},
                                           RateCase{"FarOffAndKnown", RateEstimate{-1240, 0.8}, -1240}),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct WidthCase {
  const char* name;
  int width;
  const char* shown;
};

class NarrowTerminal : public ::testing::TestWithParam<WidthCase> {};

// A line wider than the terminal would wrap and leave a stale row at every
// redraw: the least needed parts give way first, and the last column stays free.
TEST_P(NarrowTerminal, FitsTheLineToItsWidth) {
  char text[256];
  StatusView view = view_of(StatusView::Board::away, 3725, {}, 0, 18, 2);
  view.board_ppm = 12;
  format_status_line(text, sizeof text, view, GetParam().width);
  EXPECT_STREQ(GetParam().shown, text);
  EXPECT_LT(std::strlen(text), static_cast<std::size_t>(GetParam().width));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, NarrowTerminal,
    ::testing::Values(
        WidthCase{"Widest", 140,
                  "Recording 0:01:23, 5312000 bytes stored, waiting for the board for 1:02:05, 0 clipped, "
                  "18 bytes skipped, 2 reconnects, board +12 ppm"},
        WidthCase{"Wide", 120,
                  "Recording 0:01:23, 5312000 bytes stored, waiting for the board for 1:02:05, 0 clipped, "
                  "18 bytes skipped, 2 reconnects"},
        WidthCase{"NoSkipped", 100,
                  "Recording 0:01:23, 5312000 bytes stored, waiting for the board for 1:02:05, 0 clipped, "
                  "2 reconnects"},
        WidthCase{"NoReconnects", 90,
                  "Recording 0:01:23, 5312000 bytes stored, waiting for the board for 1:02:05, 0 clipped"},
        WidthCase{"NoClipped", 80, "Recording 0:01:23, 5312000 bytes stored, waiting for the board for 1:02:05"},
        WidthCase{"NoBytesStored", 60, "Recording 0:01:23, waiting for the board for 1:02:05"},
        WidthCase{"CutShort", 30, "Recording 0:01:23, waiting fo"}),
    [](const auto& tc) { return std::string(tc.param.name); });

class NarrowTerminalSource : public ::testing::TestWithParam<WidthCase> {};

// blocksource's line: its source's gaps beyond underruns and overruns give
// way first, then the clipped count, then the buffer; who records from it
// stays.
TEST_P(NarrowTerminalSource, FitsTheLineToItsWidth) {
  char text[256];
  format_status_line(text, sizeof text, offering({2, 0.0984, 1, 0, 3, 0, 0}), GetParam().width);
  EXPECT_STREQ(GetParam().shown, text);
  EXPECT_LT(std::strlen(text), static_cast<std::size_t>(GetParam().width));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, NarrowTerminalSource,
    ::testing::Values(WidthCase{"Wide", 120,
                                "Offering 0:01:23, L -18 dB R -21 dB, 0 clipped, recorded by 2, buffer 98 ms, "
                                "1 underrun, 0 overruns, 3 missed cycles"},
                      WidthCase{"NoMissedCycles", 100,
                                "Offering 0:01:23, L -18 dB R -21 dB, 0 clipped, recorded by 2, buffer 98 ms, "
                                "1 underrun, 0 overruns"},
                      WidthCase{"NoBuffer", 80,
                                "Offering 0:01:23, L -18 dB R -21 dB, recorded by 2, 1 underrun, 0 overruns"},
                      WidthCase{"WhoRecords", 60, "Offering 0:01:23, L -18 dB R -21 dB, recorded by 2"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// blockrec with its stderr on a terminal of the test's.
class StatusLine : public BoardTest {
 protected:
  std::unique_ptr<ChildProcess> recording() {
    Launch launch;
    launch.stderr_path = terminal.slave_path();
    return start_on_board("blockrec", launch);
  }

  // Everything the terminal has shown so far.
  const std::string& screen() {
    const auto bytes = terminal.take_echo();
    shown_.append(bytes.begin(), bytes.end());
    return shown_;
  }

  void stop(ChildProcess& child) {
    child.send_signal(SIGINT);
    const auto status = child.wait(5s);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(0, status->code);
  }

  PtyDevice terminal{dir / "terminal"};

 private:
  std::string shown_;
};

// Left: a square wave at full scale, every sample of which clips. Right: a
// 1 kHz sine of a quarter of full scale, -12 dBFS.
Payload loud_and_quiet(int block) {
  Payload p{};
  for (int frame = 0; frame < 128; ++frame) {
    const int t = block * 128 + frame;
    const int left = (t / 8) % 2 == 0 ? 32767 : -32768;
    const auto right = static_cast<int>(std::lround(8192 * std::sin(2 * M_PI * 1000 * t / 16000.0)));
    const auto at = static_cast<std::size_t>(frame) * 4;
    for (const auto& [offset, v] : {std::pair{0, left}, std::pair{2, right}}) {
      const auto bits = static_cast<std::uint16_t>(v);
      p[at + static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(bits);
      p[at + static_cast<std::size_t>(offset) + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
  }
  return p;
}

TEST_F(StatusLine, ShowsEachChannelsLevelAndCountsTheClippedSamples) {
  auto child = recording();
  int sent = 0;
  for (const auto until = Clock::now() + 2500ms; Clock::now() < until; ++sent) {
    board.send_block(loud_and_quiet(sent));
    std::this_thread::sleep_for(8ms);
  }
  ASSERT_TRUE(board.wait_until_taken(5s));
  std::this_thread::sleep_for(1100ms);  // one more redraw, with no block since
  const std::string shown = screen();
  EXPECT_NE(std::string::npos, shown.find(", L 0 dB R -12 dB, ")) << shown;

  // Every left sample clips, so the count goes up by 128 a block.
  const std::regex clipped(", ([0-9]+) clipped");
  std::uint64_t last = 0;
  for (std::sregex_iterator m(shown.begin(), shown.end(), clipped), end; m != end; ++m) {
    const std::uint64_t n = std::stoull((*m)[1].str());
    EXPECT_EQ(0u, n % 128) << n;
    EXPECT_GE(n, last);
    last = n;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(sent) * 128, last) << "the line after the last block";
  stop(*child);
}

struct Quiet {
  const char* name;
  bool unplug;  // otherwise the board stays connected and sends nothing
  const char* says;
};

class StatusLineQuiet : public StatusLine, public ::testing::WithParamInterface<Quiet> {};

// No block comes for three seconds and a half: the line still changes every
// second, saying for how long.
TEST_P(StatusLineQuiet, KeepsTicking) {
  auto child = recording();
  int sent = 0;
  stream_for(board, 200ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  if (GetParam().unplug) board.unplug();
  std::this_thread::sleep_for(3500ms);
  const std::string shown = screen();
  for (const char* at : {"0:00:01,", "0:00:02,"}) {
    EXPECT_NE(std::string::npos, shown.find(std::string(GetParam().says) + " " + at)) << shown;
  }
  stop(*child);
}

INSTANTIATE_TEST_SUITE_P(Boards, StatusLineQuiet,
                         ::testing::Values(Quiet{"Silent", false, "no audio for"},
                                           Quiet{"Unplugged", true, "waiting for the board for"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Ctrl-S, or an ssh session that stops reading: the terminal takes no more
// output for four seconds while the board goes on sending at its pace. A
// redraw must not wait for it, or the board's blocks pile up and are lost.
TEST_F(StatusLine, ATerminalThatStopsTakingOutputDoesNotHoldUpTheRecording) {
  auto child = recording();
  board.set_patience(0ms);  // a board that cannot wait
  UniqueFd tty(open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(tty);
  std::vector<Payload> sent;
  int refused = 0;
  const auto start = Clock::now();
  for (int i = 0; Clock::now() - start < 5s; ++i) {
    if (Clock::now() - start > 500ms && Clock::now() - start < 4500ms) {
      tcflow(tty.get(), TCOOFF);
    } else {
      tcflow(tty.get(), TCOON);
    }
    const Payload p = numbered_payload(i);
    if (board.send_block(p)) {
      sent.push_back(p);
    } else {
      ++refused;
    }
    std::this_thread::sleep_for(8ms);
  }
  tcflow(tty.get(), TCOON);
  ASSERT_TRUE(board.wait_until_taken(5s));
  EXPECT_EQ(0, refused) << "blocks the recorder left on the line";
  stop(*child);
  EXPECT_EQ(concat(sent), wav_data(capture_bytes()));
}

// The line gives way to every message: it is cleared first, so each message
// starts a line of its own.
TEST_F(StatusLine, ShowsItsProgressAndClearsItBeforeEveryMessage) {
  auto child = recording();
  int sent = 0;
  board.send({0x00});  // one byte of noise before the first sync word
  stream_for(board, 1500ms, &sent);
  board.unplug();
  board.plug();
  ASSERT_TRUE(board.wait_until_raw(10s));
  stream_for(board, 1500ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);

  const std::string shown = screen();
  EXPECT_NE(std::string::npos, shown.find("\rRecording 0:00:01, ")) << shown;
  EXPECT_NE(std::string::npos, shown.find(" clipped, 1 byte skipped\033[K")) << shown;
  EXPECT_NE(std::string::npos, shown.find(" clipped, 1 byte skipped, 1 reconnect\033[K")) << shown;
  // Every message starts on a line of its own: the status line was cleared
  // first, or the message follows another message.
  for (const char* line : {"Device disconnected", "Connected to", "Saved capture.wav"}) {
    const std::size_t at = shown.find(line);
    ASSERT_NE(std::string::npos, at) << shown;
    EXPECT_TRUE(shown.substr(at - 4, 4) == "\r\033[K" || shown[at - 1] == '\n') << line;
  }
  const std::string last = "Saved capture.wav with " + std::to_string(capture_bytes().size() - 44) +
                           " bytes of audio\r\n";
  EXPECT_EQ(last, shown.substr(shown.size() - last.size()));
}
}  // namespace
