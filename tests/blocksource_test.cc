// blocksource against a sound server of the test's own (a headless
// PipeWire, sound_server.h): the source appears under the board's name and
// in its format, what PipeWire's own recorder takes from it is the board's
// tone without a break, on a board whose clock runs fast, and neither a
// consumer that stalls nor the absence of one holds up the reading of the
// board or the files.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "board_pace.h"
#include "sound_server.h"
#include "source_report.h"
#include "test_tone.h"

namespace {

using namespace std::chrono_literals;

constexpr const char kNode[] = "capture-board.ttyBOARD";

// The board's tone sent at the pace of a board whose crystal runs `ppm`
// parts per million fast, on a thread of its own: it counts what it sent
// and how late it ever was (a reader that stops reading makes it late).
class TonePlayer {
 public:
  TonePlayer(PtyDevice& board, long ppm, milliseconds period)
      : thread_([this, &board, ppm, period] { play(board, ppm, period); }) {}
  ~TonePlayer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::uint64_t sent() const { return sent_; }
  milliseconds latest() const { return std::chrono::duration_cast<milliseconds>(latest_); }

 private:
  void play(PtyDevice& board, long ppm, milliseconds period) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; block_due_after(i, ppm) < period; ++i) {
      const auto due = start + block_due_after(i, ppm);
      std::this_thread::sleep_until(due);
      board.send_block(tone_block(i));
      latest_ = std::max(latest_, Clock::now() - due);
      sent_ = i + 1;
    }
  }

  std::atomic<std::uint64_t> sent_{0};
  Clock::duration latest_{};
  std::thread thread_;
};

// The numbers from `from` to `to` - 1, as block_numbers() gives them.
std::vector<int> counting(int from, int to) {
  std::vector<int> n;
  for (int i = from; i < to; ++i) n.push_back(i);
  return n;
}

// The tone's sample bytes of blocks 0 to n - 1.
std::vector<std::uint8_t> tone(std::uint64_t n) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t i = 0; i < n; ++i) {
    const Payload p = tone_block(i);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  return bytes;
}

std::vector<double> channel(const std::vector<std::uint8_t>& samples, int which) {
  std::vector<double> out;
  for (std::size_t at = static_cast<std::size_t>(which) * 2; at + 1 < samples.size(); at += 4) {
    out.push_back(static_cast<std::int16_t>(samples[at] | samples[at + 1] << 8));
  }
  return out;
}

// The pitch of the tone in `x[from, to)`: its rising zero crossings, placed
// between samples, counted over the time between the first and the last.
double pitch(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double first = -1, last = -1;
  std::size_t crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] >= 0 || x[i] < 0) continue;
    const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
    if (first < 0) first = at;
    last = at;
    ++crossings;
  }
  return crossings < 2 ? 0 : static_cast<double>(crossings - 1) * 16000.0 / (last - first);
}

// Whether `x[from, from + n)` is a sine of `hz` at 16000 Hz with the tone's
// amplitude (8000), by a least-squares fit: a gap, a silence or a jump in
// the window leaves a large remainder. The window is short (5 ms), so that
// the source's rate moving the pitch by a fraction of a percent leaves
// almost none.
bool is_tone(const std::vector<double>& x, std::size_t from, std::size_t n, double hz) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
    const double s = std::sin(phase), c = std::cos(phase);
    ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double rest = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
    const double e = x[i] - a * std::sin(phase) - b * std::cos(phase);
    rest += e * e;
  }
  return std::abs(std::hypot(a, b) - 8000) < 800 && std::sqrt(rest / static_cast<double>(n)) < 800;
}

// How a recording of the source went: where the tone began, each channel's
// pitch from there on, its longest silence from there on (a gap: the source
// ran out), and the 5 ms windows that are not the tone at that pitch (the
// first of them, or `frames` for none).
struct ToneCheck {
  std::size_t frames = 0;
  std::size_t began = 0;
  double left_hz = 0, right_hz = 0;
  std::size_t longest_silence = 0;
  std::size_t broke = 0;
  std::size_t broken_windows = 0;
  std::size_t windows = 0;
};

// The longest run of samples in `x[from, to)` that is silence.
std::size_t longest_silence(const std::vector<double>& x, std::size_t from, std::size_t to) {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = from; i < to; ++i) {
    run = std::abs(x[i]) < 200 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

ToneCheck check_tone(const std::vector<std::uint8_t>& samples) {
  const auto left = channel(samples, 0), right = channel(samples, 1);
  ToneCheck check;
  check.frames = left.size();
  while (check.began < left.size() && std::abs(left[check.began]) < 200) ++check.began;
  // The recorder's last cycle may be cut short: its last 100 ms are not
  // looked at.
  const std::size_t end = left.size() > 1600 ? left.size() - 1600 : 0;
  check.left_hz = pitch(left, check.began, end);
  check.right_hz = pitch(right, check.began, end);
  check.longest_silence = std::min(longest_silence(left, check.began, end), longest_silence(right, check.began, end));
  constexpr std::size_t kWindow = 80;
  check.broke = check.frames;
  for (std::size_t at = check.began + 160; at + kWindow <= end; at += kWindow, ++check.windows) {
    if (!is_tone(left, at, kWindow, check.left_hz) || !is_tone(right, at, kWindow, check.right_hz)) {
      if (check.broken_windows++ == 0) check.broke = at;
    }
  }
  return check;
}

class BlockSource : public BoardTest {
 protected:
  void SetUp() override {
    if (const std::string why = SoundServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    server = std::make_unique<SoundServer>(dir.sub("server"));
    ASSERT_TRUE(server->ready()) << server->why_not();
  }

  // blocksource on the board with `args`, once it offers its source.
  std::unique_ptr<ChildProcess> offer(std::vector<std::string> args = {}) {
    Launch launch;
    launch.env = server->env();
    args.push_back(board.path());
    auto source = start("blocksource", args, launch);
    EXPECT_TRUE(source->wait_for_stderr("Offering the source \"Capture board (ttyBOARD)\"\n", 10s)) << source->err();
    return source;
  }

  // PipeWire's own recorder, recording the source into the file `name`.
  std::unique_ptr<ChildProcess> record(const std::string& name) {
    return std::make_unique<ChildProcess>(server->recording(kNode, dir / name));
  }

  // Stops blocksource, which ends in order.
  static void stop(ChildProcess& child) {
    child.send_signal(SIGINT);
    const auto ended = child.wait(10s);
    ASSERT_TRUE(ended && ended->exited && ended->code == 0) << child.err();
  }
  // Stops a recorder, however it ends.
  static void stop_recording(ChildProcess& recorder) {
    recorder.send_signal(SIGINT);
    ASSERT_TRUE(recorder.wait(10s)) << recorder.err();
  }

  std::unique_ptr<SoundServer> server;
};

TEST_F(BlockSource, OffersTheBoardAsASourceOfItsFormatUnderItsName) {
  auto source = offer();
  ASSERT_TRUE(server->wait_for_source(kNode, 5s)) << server->logs();
  const std::string info = server->source_info(kNode);
  EXPECT_NE(info.find("Description: Capture board (ttyBOARD)"), std::string::npos) << info;
  EXPECT_NE(info.find(": s16le 2ch 16000Hz\n"), std::string::npos) << info;
  // Unplugged, the board's source stays, and so does the program.
  board.unplug();
  ASSERT_TRUE(source->wait_for_stderr("Device disconnected", 5s)) << source->err();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(server->source_info(kNode).empty());
  stop(*source);
  EXPECT_TRUE(server->source_info(kNode).empty()) << "the source outlived its program";
}

// The board's crystal runs 1000 ppm fast of the sound server's clock: the
// source follows it, so that what pw-record takes is the board's tone from
// the first sound to the last, at its pitch, with no gap, while the file
// gets every block. How the source's rate loop holds its buffer is proven in
// simulated time (source_feed_test.cc), and how near its target the buffer
// stays here is the benchmark's to measure: a busy machine moves it.
TEST_F(BlockSource, WhatIsRecordedFromItIsTheBoardsToneWithoutABreak) {
  auto source = offer({"-o", "take.wav"});
  auto recorder = record("heard.wav");
  std::uint64_t sent = 0;
  {
    TonePlayer player(board, 1000, 12s);
    std::this_thread::sleep_for(11s);
    stop_recording(*recorder);
    player.join();
    sent = player.sent();
  }
  std::this_thread::sleep_for(200ms);
  stop(*source);

  const auto report = source_report(source->err());
  ASSERT_TRUE(report) << source->err();
  EXPECT_EQ(report->underruns, 0u) << source->err();
  EXPECT_EQ(report->overruns, 0u) << source->err();
  EXPECT_TRUE(wav_data(read_file(dir / "take.wav")) == tone(sent)) << "the file does not hold every block sent";

  const WavReading heard = read_wav_independently(dir / "heard.wav");
  ASSERT_TRUE(heard.readable);
  const ToneCheck tone_heard = check_tone(heard.samples);
  EXPECT_GT(tone_heard.frames - tone_heard.began, 9u * 16000) << "the tone began at frame " << tone_heard.began;
  // The board's tone, played at the board's pace by the sound server's
  // clock, is 0.1% high.
  EXPECT_NEAR(tone_heard.left_hz, 440 * 1.001, 440 * 0.005);
  EXPECT_NEAR(tone_heard.right_hz, 660 * 1.001, 660 * 0.005);
  // The source never ran out (its own count, above), and nothing heard was
  // the silence it gives when it does, until its target waits again: no
  // gap. (A cycle the sound server missed is heard as one of its own
  // silences, 10 or 20 ms.)
  EXPECT_LT(tone_heard.longest_silence, 800u) << "a gap of " << tone_heard.longest_silence << " frames";
  // A source that drops or repeats audio breaks the tone at each drop; a
  // rate correction heard as a wobble breaks it throughout. A machine that
  // stalls a moment (a busy one, or its host) makes the sound server itself
  // miss a cycle or two, of pw-record's as well: one window in a hundred.
  EXPECT_LE(tone_heard.broken_windows, tone_heard.windows / 100)
      << "the tone broke first at frame " << tone_heard.broke << " of " << tone_heard.frames << ", beginning at "
      << tone_heard.began << ", " << tone_heard.broken_windows << " windows of 5 ms in all";
}

// Asked for a shorter latency, the source keeps that much of the board's
// audio waiting instead of its default: its own summary, once someone has
// recorded from it past the loop's settling, says about 40 ms (the bounds
// are loose: a busy machine moves the buffer; how near the target it holds
// is the benchmark's to measure).
TEST_F(BlockSource, KeepsTheLatencyAskedFor) {
  auto source = offer({"--latency=40ms"});
  auto recorder = record("heard.wav");
  {
    TonePlayer player(board, 0, 10s);
    std::this_thread::sleep_for(9500ms);
    stop_recording(*recorder);
  }
  stop(*source);
  const auto report = source_report(source->err());
  ASSERT_TRUE(report) << source->err();
  EXPECT_NEAR(report->mean_ms, 40, 12) << source->err();
}

// Someone records, and the board is unplugged 3 s in and plugged back 3 s
// later: at the end the source says how it held, as at every end once anyone
// recorded from it, though it never played long enough at a stretch to
// settle.
TEST_F(BlockSource, SaysHowItHeldAtTheEndOfARecordingThatSpannedAnUnplug) {
  auto source = offer();
  auto recorder = record("heard.wav");
  auto play = [this](std::uint64_t from, milliseconds period) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; block_due_after(i, 0) < period; ++i) {
      std::this_thread::sleep_until(start + block_due_after(i, 0));
      board.send_block(tone_block(from + i));
    }
  };
  play(0, 3s);
  board.unplug();
  ASSERT_TRUE(source->wait_for_stderr("Device disconnected", 5s)) << source->err();
  std::this_thread::sleep_for(3s);
  board.plug();
  ASSERT_TRUE(board.wait_until_raw(10s)) << source->err();
  play(375, 3s);
  stop_recording(*recorder);
  stop(*source);
  const auto report = source_report(source->err());
  ASSERT_TRUE(report) << source->err();
  EXPECT_EQ(report->underruns, 0u) << "the board's going is not the source's fault: " << source->err();
}

// Nobody records from the source for a while, then a consumer comes and
// stalls (SIGSTOP): the board is read at its pace throughout, and the file
// holds every block sent, in order.
TEST_F(BlockSource, NeitherNoConsumerNorAStalledOneHoldsUpTheBoardOrTheFile) {
  auto source = offer({"-o", "take.wav"});
  std::uint64_t sent = 0;
  milliseconds latest{};
  {
    TonePlayer player(board, 0, 9s);
    std::this_thread::sleep_for(3s);
    auto recorder = record("heard.wav");
    std::this_thread::sleep_for(1s);
    recorder->send_signal(SIGSTOP);
    std::this_thread::sleep_for(4s);
    recorder->send_signal(SIGCONT);
    player.join();
    sent = player.sent();
    latest = player.latest();
    stop_recording(*recorder);
  }
  std::this_thread::sleep_for(200ms);
  stop(*source);
  EXPECT_LT(latest, 500ms) << "the board was held up";
  EXPECT_EQ(read_file(dir / "take.wav").size(), 44 + sent * kPayloadSize);
  EXPECT_TRUE(wav_data(read_file(dir / "take.wav")) == tone(sent)) << "the file does not hold every block sent";
}

// The sound server ends (a logout, a restart of PipeWire): the recording
// ends in order, its file finished, and the exit status says the source
// failed, for a service manager to start it again.
TEST_F(BlockSource, EndsInOrderWhenTheSoundServerGoes) {
  auto source = offer({"-o", "take.wav"});
  int next = 0;
  stream_for(board, 1s, &next);
  server.reset();
  const auto ended = source->wait(10s);
  ASSERT_TRUE(ended && ended->exited) << source->err();
  EXPECT_EQ(ended->code, 1);
  EXPECT_NE(source->err().find("The source is gone: "), std::string::npos) << source->err();
  EXPECT_NE(source->err().find("Saved take.wav with "), std::string::npos) << source->err();
  const std::vector<int> kept = block_numbers(wav_data(read_file(dir / "take.wav")));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), 0);
}

// A second blocksource on a board that the first holds (a second user's,
// on the same machine) offers its source all the same, says once that it
// waits, stays, and takes the board once the first lets it go.
TEST_F(BlockSource, ASecondOneWaitsForTheBoardAndTakesItWhenTheFirstEnds) {
  auto first = offer({"-o", "first.wav"});
  int next = 0;
  stream_for(board, 300ms, &next);
  const std::string held = "Device " + board.path() + " is in use by another program: waiting until it is free\n";
  auto second = offer({"-o", "second.wav"});
  ASSERT_TRUE(second->wait_for_stderr(held, 10s)) << second->err();
  second->collect_for(4500ms);  // tries at the retry's pace, said by no line
  EXPECT_FALSE(second->wait(0ms)) << "it gave up: " << second->err();
  EXPECT_EQ(1, second->count_in_stderr("in use by another program")) << second->err();

  const int first_sent = next;
  stop(*first);
  ASSERT_TRUE(second->wait_for_stderr("Connected to " + board.path() + " after ", 10s)) << second->err();
  const int from = next;
  stream_for(board, 500ms, &next);
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*second);

  EXPECT_EQ(counting(0, first_sent), block_numbers(wav_data(read_file(dir / "first.wav"))));
  EXPECT_EQ(counting(from, next), block_numbers(wav_data(read_file(dir / "second.wav"))));
}

// What blocksource says before it has a source to offer.
using BlockSourceRefused = BoardTest;

TEST_F(BlockSourceRefused, WhenNoSoundServerAnswers) {
  Launch launch;
  launch.env = {"XDG_RUNTIME_DIR=" + dir.sub("nowhere"), "PIPEWIRE_REMOTE=nowhere"};
  auto source = start("blocksource", {board.path()}, launch);
  const auto ended = source->wait(10s);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->code, 1);
  EXPECT_NE(source->err().find("No sound server for the source: pw_context_connect: "), std::string::npos)
      << source->err();
  // ... and in words, where it was looked for and how to check.
  EXPECT_NE(source->err().find("\nNo PipeWire sound server runs for this user: none listens at " + dir.sub("nowhere") +
                               "/nowhere (from XDG_RUNTIME_DIR); see systemctl --user status pipewire\n"),
            std::string::npos)
      << source->err();
}

// Outside a login session there is no folder to look in, and the line says so.
TEST_F(BlockSourceRefused, WhenNoRuntimeFolderIsSet) {
  Launch launch;
  launch.env = {"XDG_RUNTIME_DIR=", "PIPEWIRE_RUNTIME_DIR="};
  auto source = start("blocksource", {board.path()}, launch);
  const auto ended = source->wait(10s);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->code, 1);
  EXPECT_NE(source->err().find("No PipeWire sound server runs for this user: XDG_RUNTIME_DIR is unset, so there is no"
                               " folder to look in for one (a login session sets it to /run/user/" +
                               std::to_string(getuid()) + "); see systemctl --user status pipewire\n"),
            std::string::npos)
      << source->err();
}

TEST_F(BlockSourceRefused, FileOptionsWithoutAFile) {
  auto source = start("blocksource", {"--split", "1h", board.path()});
  const auto ended = source->wait(10s);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->code, 2);
  EXPECT_EQ(source->err().rfind("blocksource: --split: applies to the files: give --output too\n", 0), 0u)
      << source->err();
}

}  // namespace
