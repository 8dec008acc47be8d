// The source's feed between a simulated board and a simulated sound server,
// in simulated time: tens of minutes in milliseconds, the same every run,
// whatever else the machine is doing.
//
// The board's crystal runs some ppm fast or slow of the sound server's clock,
// and its blocks arrive late by a few ms (USB, the scheduler), now and then
// by tens. The sound server runs a cycle every 20 ms by its own clock and
// asks for what its resampler needs to make the cycle's 320 frames at the
// rate the feed last asked for. Every frame the board sends carries its own
// number, so that the audio given is checked frame by frame: none dropped,
// none given twice, none out of order.
#include "source_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "board_pace.h"

namespace {

using Nanos = std::int64_t;  // simulated time, by the sound server's clock

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kSecond = 1000 * kMs;
constexpr Nanos kMinute = 60 * kSecond;
constexpr std::uint32_t kFramesPerBlock = kPayloadSize / SourceFeed::kFrameBytes;

// Frame `n` of the board's stream, as its four bytes say it: the top bit
// set, so that no frame is silence.
void put_frame_number(std::uint8_t* at, std::uint32_t n) {
  const std::uint32_t v = n | 0x8000'0000u;
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t frame_number(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{at[i]} << (8 * i);
  return v & 0x7fff'ffffu;
}
bool silent(const std::uint8_t* at) { return at[0] == 0 && at[1] == 0 && at[2] == 0 && at[3] == 0; }

// How the board's blocks arrive.
struct Board {
  long ppm = 0;
  Nanos jitter = 0;     // each block late by up to this
  int late_every = 0;   // one block in this many late by `late` besides (0: none)
  Nanos late = 0;
};

// What the sound server got, cycle by cycle, over the whole run.
struct Heard {
  std::uint64_t starts = 0;          // the board's audio began (again) after silence
  std::uint64_t frames_skipped = 0;  // frames left out while playing on
  std::uint64_t backwards = 0;       // a frame given again, or out of order
  std::uint64_t torn = 0;            // a cycle part audio, part silence
  Nanos last_start = -1;
  double most_behind_at_start_ms = 0;  // the first frame of a start, behind the board's newest
};

// The rate asked for and the audio waiting as each cycle began, over a
// window of the run.
struct Window {
  double least_rate = 2, most_rate = 0, rate_sum = 0;
  std::uint64_t cycles = 0;
  double least_waiting_ms = 1e9, most_waiting_ms = 0, waiting_sum_ms = 0;
  std::uint64_t playing_cycles = 0;

  double mean_rate() const { return rate_sum / static_cast<double>(cycles); }
  double rate_swing_ppm() const { return (most_rate - least_rate) * 1e6; }
  double mean_waiting_ms() const { return waiting_sum_ms / static_cast<double>(playing_cycles); }
};

// A board, the feed and the sound server's cycles, run event by event in
// simulated time.
class Simulation {
 public:
  // The feed keeping `target` waiting; the sound server's cycle the one it
  // asks for.
  explicit Simulation(Board board, std::chrono::milliseconds target = std::chrono::milliseconds(100))
      : board_(board),
        rng_(1),
        feed_(SourceFeed::frames_of(target)),
        quantum_(feed_.cycle_frames()),
        cycle_(Nanos{quantum_} * kSecond / SourceFeed::kRate),
        next_cycle_(cycle_) {}

  // Runs until `until`: the board's blocks as they arrive, the cycles as
  // they come.
  void run_until(Nanos until) {
    while (true) {
      const Nanos block = plugged_ ? next_arrival() : until + 1;
      const Nanos cycle = recording_ ? next_cycle_ : until + 1;
      if (std::min(block, cycle) > until) break;
      if (block <= cycle) {
        arrive();
      } else {
        run_cycle();
      }
    }
    now_ = until;
  }

  // The board goes (its blocks stop, the receive loop says so) and comes
  // back, its stream starting anew.
  void unplug() {
    plugged_ = false;
    feed_.board_lost();
  }
  void plug() {
    plugged_ = true;
    board_start_ = now_;
    sent_ = 0;
    arrival_ = -1;
    pending_ = false;
  }
  // Nobody records from the source: the sound server runs no cycles for it.
  void stop_recording() {
    recording_ = false;
    playing_ = false;  // whoever records next begins anew
    feed_.paused();
  }
  void start_recording() {
    recording_ = true;
    next_cycle_ = (now_ / cycle_ + 1) * cycle_;
  }
  // The board's blocks stop coming for `gap` without its going (a stall on
  // the line).
  void hold_blocks(Nanos gap) { held_until_ = now_ + gap; }
  // The sound server misses cycles for `gap` (its graph stalled), and
  // takes up again where its clock is then.
  void stall_cycles(Nanos gap) { next_cycle_ += gap / cycle_ * cycle_; }
  // A new window of the run begins.
  void watch() { window_ = Window{}; }

  const Heard& heard() const { return heard_; }
  const Window& window() const { return window_; }
  FeedReport report() const { return feed_.report(); }

 private:
  // When the next block reaches the receive loop: when its board sends it
  // (by the board's crystal), late by the jitter, and never before the one
  // before it.
  Nanos next_arrival() {
    if (!pending_) {
      Nanos at = board_start_ + block_due_after(sent_, board_.ppm).count();
      if (board_.jitter > 0) at += static_cast<Nanos>(rng_() % static_cast<std::uint64_t>(board_.jitter));
      if (board_.late_every > 0 && rng_() % static_cast<std::uint64_t>(board_.late_every) == 0) at += board_.late;
      arrival_ = std::max({at, arrival_, held_until_});
      pending_ = true;
    }
    return arrival_;
  }

  void arrive() {
    now_ = arrival_;
    Payload block{};
    for (std::uint32_t f = 0; f < kFramesPerBlock; ++f) {
      put_frame_number(block.data() + f * SourceFeed::kFrameBytes, frame_++);
    }
    feed_.put(block);
    ++sent_;
    pending_ = false;
  }

  void run_cycle() {
    now_ = next_cycle_;
    next_cycle_ += cycle_;
    // The resampler's need: the cycle's frames at the rate asked for, its
    // fraction carried to the next cycle.
    const double want = quantum_ / rate_ + carried_;
    const auto frames = static_cast<std::uint32_t>(want);
    carried_ = want - frames;
    // What waited as the cycle began, as the feed itself measures it.
    const double waiting_ms = playing_ ? (frame_ - 1 - last_frame_) / 16.0 : -1;
    out_.assign(std::size_t{frames} * SourceFeed::kFrameBytes, 0xEE);
    rate_ = feed_.cycle(out_.data(), frames);
    look_at(frames, waiting_ms);
  }

  void look_at(std::uint32_t frames, double waiting_ms) {
    Window& w = window_;
    w.least_rate = std::min(w.least_rate, rate_);
    w.most_rate = std::max(w.most_rate, rate_);
    w.rate_sum += rate_;
    ++w.cycles;
    if (waiting_ms >= 0) {
      w.least_waiting_ms = std::min(w.least_waiting_ms, waiting_ms);
      w.most_waiting_ms = std::max(w.most_waiting_ms, waiting_ms);
      w.waiting_sum_ms += waiting_ms;
      ++w.playing_cycles;
    }
    Heard& h = heard_;
    std::uint32_t audio = 0;
    for (std::uint32_t f = 0; f < frames; ++f) {
      const std::uint8_t* at = out_.data() + f * SourceFeed::kFrameBytes;
      if (silent(at)) continue;
      ++audio;
      const std::uint32_t n = frame_number(at);
      if (!playing_) {
        ++h.starts;
        h.last_start = now_;
        h.most_behind_at_start_ms = std::max(h.most_behind_at_start_ms, (frame_ - 1 - n) / 16.0);
      } else if (n > last_frame_ + 1) {
        h.frames_skipped += n - last_frame_ - 1;
      } else if (n <= last_frame_) {
        ++h.backwards;
      }
      playing_ = true;
      last_frame_ = n;
    }
    if (audio == 0) playing_ = false;
    if (audio > 0 && audio < frames) ++h.torn;
  }

  Board board_;
  std::mt19937_64 rng_;
  SourceFeed feed_;
  std::uint32_t quantum_;  // a cycle's frames
  Nanos cycle_;
  Nanos now_ = 0;
  // The board's side.
  bool plugged_ = true;
  Nanos board_start_ = 0;
  std::uint64_t sent_ = 0;
  std::uint32_t frame_ = 0;
  Nanos arrival_ = -1;
  bool pending_ = false;
  Nanos held_until_ = 0;
  // The sound server's side.
  bool recording_ = true;
  Nanos next_cycle_;
  double rate_ = 1.0;
  double carried_ = 0;
  std::vector<std::uint8_t> out_;
  // What it heard.
  bool playing_ = false;
  std::uint32_t last_frame_ = 0;
  Heard heard_;
  Window window_;
};

// Every frame heard was sent, once and in order, and the audio began
// `starts` times.
void expect_every_frame_once(const Heard& heard, std::uint64_t starts) {
  EXPECT_EQ(starts, heard.starts) << "times the audio began after silence";
  EXPECT_EQ(0u, heard.frames_skipped) << "frames left out while playing";
  EXPECT_EQ(0u, heard.backwards) << "frames given again or out of order";
  EXPECT_EQ(0u, heard.torn) << "cycles part audio, part silence";
}

void expect_no_fault(const FeedReport& held) {
  EXPECT_EQ(0u, held.underruns);
  EXPECT_EQ(0u, held.overruns);
  EXPECT_EQ(0u, held.rate_jumps);
}

// The rate that takes a board `ppm` off at its own pace: the resampler
// takes the cycle's frames divided by it.
double rate_for(long ppm) { return 1e6 / (1e6 + static_cast<double>(ppm)); }

constexpr Board kFastJitteryBoard{1000, 4 * kMs, 500, 30 * kMs};

struct Case {
  const char* name;
  Board board;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SourceFeedBoard : public ::testing::TestWithParam<Case> {};

// Half an hour of a board whose crystal runs off the sound server's clock,
// its blocks arriving unevenly (late by up to 4 ms, and one in 500 by 30 ms
// more): the feed finds the board's rate within half a minute, starts once,
// gives every frame once and in order, keeps its buffer near 100 ms, and
// asks for a rate that is the board's offset and moves too little to be
// heard (a wide loop follows the blocks' jitter, a wobble of the pitch; a
// narrow one leaves the buffer far from its target for minutes).
TEST_P(SourceFeedBoard, FollowsTheBoardWithEveryFrameOnceAndItsBufferNearTheTarget) {
  const Board board = GetParam().board;
  Simulation sim(board);
  sim.run_until(30 * kSecond);
  sim.watch();
  sim.run_until(kMinute);
  EXPECT_NEAR(100, sim.window().mean_waiting_ms(), 3) << "the buffer, from 30 s to a minute";

  sim.watch();
  sim.run_until(30 * kMinute);
  expect_every_frame_once(sim.heard(), 1);
  const FeedReport held = sim.report();
  expect_no_fault(held);
  EXPECT_NEAR(100, held.mean_ms, 2);
  // A block is 8 ms: the audio waiting moves by that between two, and by
  // how late a block is.
  const double late_ms = static_cast<double>(board.jitter + (board.late_every > 0 ? board.late : 0)) / kMs;
  EXPECT_GE(held.least_ms, 100 - 8 - late_ms);
  EXPECT_LE(held.most_ms, 100 + 8 + static_cast<double>(board.jitter) / kMs);
  const Window& steady = sim.window();
  EXPECT_NEAR(rate_for(board.ppm), steady.mean_rate(), 5e-6);
  EXPECT_LE(steady.rate_swing_ppm(), 500) << "the rate, from a minute on";
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, SourceFeedBoard,
    ::testing::Values(Case{"Same", {0, 0, 0, 0}}, Case{"SameJittery", {0, 4 * kMs, 500, 30 * kMs}},
                      Case{"Slow1000ppm", {-1000, 4 * kMs, 500, 30 * kMs}}, Case{"Fast1000ppm", kFastJitteryBoard}),
    [](const auto& c) { return std::string(c.param.name); });

// Unplugged for a few seconds after it settled, the board comes back: the
// source gives silence meanwhile, with nothing counted against it, and plays
// the board again as soon as its target waits.
TEST(SourceFeed, PlaysTheBoardAgainAsSoonAsItComesBack) {
  Simulation sim(kFastJitteryBoard);
  sim.run_until(kMinute);
  sim.unplug();
  sim.run_until(kMinute + 5 * kSecond);
  sim.plug();
  sim.run_until(10 * kMinute);
  expect_every_frame_once(sim.heard(), 2);
  EXPECT_LE(sim.heard().last_start - (kMinute + 5 * kSecond), 150 * kMs) << "began again late";
  expect_no_fault(sim.report());
}

// Nobody records from the source for its first 10 s, and later for half a
// second: the first time the ring fills, and the consumer who comes hears
// the board's newest audio, not what the ring held from seconds before; the
// second time the oldest of what waits is dropped down to the target. Neither
// is counted against the source: it had only begun.
TEST(SourceFeed, AConsumerWhoComesHearsTheNewestAudioWithNothingCountedAgainstTheSource) {
  Simulation sim(kFastJitteryBoard);
  sim.stop_recording();
  sim.run_until(10 * kSecond);
  sim.start_recording();
  sim.run_until(2 * kMinute);
  sim.stop_recording();
  sim.run_until(2 * kMinute + 500 * kMs);
  sim.start_recording();
  sim.run_until(2 * kMinute + 30 * kSecond);
  sim.watch();
  sim.run_until(5 * kMinute);
  expect_every_frame_once(sim.heard(), 2);
  EXPECT_LE(sim.heard().most_behind_at_start_ms, 150) << "a consumer first heard stale audio";
  expect_no_fault(sim.report());
  EXPECT_NEAR(100, sim.window().mean_waiting_ms(), 3);
}

// Once settled, what is the source's to count is counted: the board's
// blocks stalling for 300 ms run the buffer out (an underrun, and the audio
// begins again), and the sound server's graph stalling for 400 ms leaves far
// too much waiting, dropped down to the target (an overrun).
TEST(SourceFeed, CountsARunOutAndADropOnceSettled) {
  Simulation sim(kFastJitteryBoard);
  sim.run_until(kMinute);
  sim.hold_blocks(300 * kMs);
  sim.run_until(2 * kMinute);
  sim.stall_cycles(400 * kMs);
  sim.run_until(3 * kMinute);
  const FeedReport held = sim.report();
  EXPECT_EQ(1u, held.underruns);
  EXPECT_EQ(1u, held.overruns);
  EXPECT_EQ(2u, sim.heard().starts);
  EXPECT_GT(sim.heard().frames_skipped, 0u);
}

struct TargetCase {
  const char* name;
  int target_ms;
  long ppm;
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class SourceFeedTarget : public ::testing::TestWithParam<TargetCase> {};

// A shorter target (--latency), down to the shortest, on a board 1000 ppm
// slow or fast whose blocks arrive late by up to 4 ms: the feed holds its
// buffer near that target, not the default's, with every frame once and
// nothing run out or dropped, since the cycle it asks of the sound server
// is short enough to find its frames waiting.
TEST_P(SourceFeedTarget, HoldsItsBufferNearAShorterTargetWithEveryFrameOnce) {
  const TargetCase& c = GetParam();
  const double target = c.target_ms;
  Simulation sim(Board{c.ppm, 4 * kMs, 0, 0}, std::chrono::milliseconds(c.target_ms));
  sim.run_until(10 * kMinute);
  expect_every_frame_once(sim.heard(), 1);
  const FeedReport held = sim.report();
  expect_no_fault(held);
  EXPECT_NEAR(target, held.mean_ms, 2);
  // The waiting audio moves by a block (8 ms) and the blocks' jitter about
  // the target.
  EXPECT_GE(held.least_ms, target - 12);
  EXPECT_LE(held.most_ms, target + 12);
}

INSTANTIATE_TEST_SUITE_P(Latencies, SourceFeedTarget,
                         ::testing::Values(TargetCase{"Shortest_Slow1000ppm", 20, -1000},
                                           TargetCase{"Shortest_Fast1000ppm", 20, 1000},
                                           TargetCase{"40ms_Slow1000ppm", 40, -1000},
                                           TargetCase{"40ms_Fast1000ppm", 40, 1000}),
                         [](const auto& c) { return std::string(c.param.name); });

// A burst: the board's blocks stall three times in six seconds, and the
// graph once a second after that. Each run-out and the drop are heard, and
// each is counted, although the loop had only begun again after the first.
TEST(SourceFeed, CountsEveryGapOfABurst) {
  Simulation sim(kFastJitteryBoard);
  sim.run_until(kMinute);
  for (int i = 0; i < 3; ++i) {
    sim.hold_blocks(300 * kMs);
    sim.run_until(kMinute + (i + 1) * 2 * kSecond);
  }
  sim.stall_cycles(400 * kMs);
  sim.run_until(2 * kMinute);
  const FeedReport held = sim.report();
  EXPECT_EQ(3u, held.underruns);
  EXPECT_EQ(1u, held.overruns);
  EXPECT_EQ(4u, sim.heard().starts);
}

// Someone records for 3 s, the board is unplugged for 4 and plays for 3
// more: the source never played long enough to settle, and says how its
// buffer held all the same, over what it played.
TEST(SourceFeed, SaysHowItHeldOnceAnyoneRecorded) {
  Simulation sim(kFastJitteryBoard);
  sim.run_until(3 * kSecond);
  sim.unplug();
  sim.run_until(7 * kSecond);
  sim.plug();
  sim.run_until(10 * kSecond);
  const FeedReport held = sim.report();
  ASSERT_TRUE(held.measured);
  EXPECT_NEAR(100, held.mean_ms, 15);
  EXPECT_GE(held.least_ms, 60);
  EXPECT_LE(held.most_ms, 140);
  expect_no_fault(held);
}

// Nobody recorded: there is nothing to say.
TEST(SourceFeed, SaysNothingWhenNobodyRecorded) {
  Simulation sim(kFastJitteryBoard);
  sim.stop_recording();
  sim.run_until(10 * kSecond);
  EXPECT_FALSE(sim.report().measured);
}

// A board 5000 ppm fast, far beyond any crystal's tolerance, makes the rate
// leave its range, and the pitch heard bends: one rate jump, however long
// the rate stays out.
TEST(SourceFeed, CountsTheRateLeavingItsRange) {
  Simulation sim(Board{5000, 4 * kMs, 500, 30 * kMs});
  sim.run_until(10 * kMinute);
  EXPECT_EQ(1u, sim.report().rate_jumps);
}

}  // namespace
