#include "source_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// How long the source plays before its buffer is measured: the loop's
// settling, whatever the target.
constexpr std::uint64_t kSettleFrames = 5 * SourceFeed::kRate;
// Far more than the target waiting: the oldest is dropped down to it. The
// same above every target: it lets the sound server's graph stall for up to
// this long and catch up with cycles in a row, with nothing dropped.
constexpr std::uint32_t kMostAboveTarget = SourceFeed::frames_of(std::chrono::milliseconds(150));

// The largest distance from the target the loop takes in, in frames: a late
// block or a burst moves the rate no more than this.
constexpr double kLargestError = 256;
// The loop's bandwidth (Hz): narrow, so that the jitter of the blocks'
// arrival (a block is 8 ms) moves the rate by no more than about 0.1%,
// which no one hears (a wider loop is heard as a wobble of the pitch); it
// finds a board's crystal within seconds all the same. The jitter and the
// pitch are the same whatever the target, and so is the bandwidth.
constexpr double kBandwidth = SPA_DLL_BW_MIN;
// How far from 1 the rate asked for goes in normal work: a board's crystal
// is within 1000 ppm of the sound server's clock, and the loop overshoots
// by less than as much again while it finds it. Beyond this, the pitch of
// what is heard bends: a rate jump.
constexpr double kRateRange = 0.002;

double ms(double frames) { return frames * 1000.0 / SourceFeed::kRate; }

}  // namespace

SourceFeed::SourceFeed(std::uint32_t target_frames)
    : target_(std::min(target_frames, frames_of(kLongestTarget))) {
  // The ring holds the longest target, what may wait above it, and a
  // cycle's blocks more (a cycle is 20 ms at most, a block 8 ms), with room
  // to spare.
  static_assert(frames_of(kLongestTarget) + kMostAboveTarget + kRate / 10 <= kRingBytes / kFrameBytes);
  spa_dll_init(&dll_);
}

void SourceFeed::put(const Payload& block) {
  board_away_.store(false, std::memory_order_relaxed);
  if (ring_.put(block.data(), block.size())) return;
  // The ring is full: what waits is older than the board's newest now.
  behind_.store(true, std::memory_order_relaxed);
  if (playing_.load(std::memory_order_relaxed)) overruns_.fetch_add(1, std::memory_order_relaxed);
}

void SourceFeed::board_lost() { board_away_.store(true, std::memory_order_relaxed); }

double SourceFeed::cycle(std::uint8_t* out, std::uint32_t frames) {
  const std::size_t bytes = std::size_t{frames} * kFrameBytes;
  auto waiting = static_cast<std::uint32_t>(ring_.filled() / kFrameBytes);
  const bool away = board_away_.load(std::memory_order_relaxed);
  if (behind_.exchange(false, std::memory_order_relaxed)) {
    // The ring filled (nobody recorded, or the consumer stalled) and turned
    // the board's newest blocks away: what waits is from before them, and
    // goes whole (counted already, if it was a fault). The audio begins
    // again from the blocks that come now.
    ring_.skip(std::size_t{waiting} * kFrameBytes);
    playing_.store(false, std::memory_order_relaxed);
    std::memset(out, 0, bytes);
    return rate_;
  }
  if (!playing_.load(std::memory_order_relaxed)) {
    if (away || waiting < target_) {
      std::memset(out, 0, bytes);
      return rate_;
    }
    waiting = start_playing(frames, waiting);
  }
  if (waiting > target_ + kMostAboveTarget) {
    // Audio dropped while playing is the source's fault: an overrun.
    overruns_.fetch_add(1, std::memory_order_relaxed);
    ring_.skip(std::size_t{waiting - target_} * kFrameBytes);
    waiting = target_;
  }
  if (waiting < frames) {
    // Run out: silence until the target waits again. With the board gone
    // that is no fault of the source's.
    if (!away) underruns_.fetch_add(1, std::memory_order_relaxed);
    playing_.store(false, std::memory_order_relaxed);
    std::memset(out, 0, bytes);
    return rate_;
  }
  // With the board gone, the last of its audio plays out: not a measure of
  // how the buffer holds.
  if (!away) measure(waiting);
  ring_.take(out, bytes);
  played_ += frames;
  return follow(waiting);
}

// A consumer who comes, or the board back, is given the board's newest
// audio: the target's worth, what waited before it dropped. Returns what
// waits then.
std::uint32_t SourceFeed::start_playing(std::uint32_t frames, std::uint32_t waiting) {
  playing_.store(true, std::memory_order_relaxed);
  played_ = 0;
  settled_ = false;
  spa_dll_set_bw(&dll_, kBandwidth, frames, kRate);
  if (waiting <= target_) return waiting;
  ring_.skip(std::size_t{waiting - target_} * kFrameBytes);
  return target_;
}

void SourceFeed::Span::take(std::uint32_t waiting) {
  if (waiting < least.load(std::memory_order_relaxed)) least.store(waiting, std::memory_order_relaxed);
  if (waiting > most.load(std::memory_order_relaxed)) most.store(waiting, std::memory_order_relaxed);
  sum.fetch_add(waiting, std::memory_order_relaxed);
  cycles.fetch_add(1, std::memory_order_relaxed);
}

void SourceFeed::measure(std::uint32_t waiting) {
  played_span_.take(waiting);
  if (!settled_ && played_ >= kSettleFrames) settled_ = true;
  if (settled_) settled_span_.take(waiting);
}

// The resampler divides the rate of what it takes in by the rate asked of
// it. More waiting than the target: the error is positive, the loop's
// answer below 1, and the resampler takes the board's audio a little faster.
double SourceFeed::follow(std::uint32_t waiting) {
  const double error = std::clamp(static_cast<double>(waiting) - target_, -kLargestError, kLargestError);
  rate_ = spa_dll_update(&dll_, error);
  watch_rate();
  return rate_;
}

// Each time the rate leaves its range is one rate jump, however long it
// stays out.
void SourceFeed::watch_rate() {
  const bool out = std::abs(rate_ - 1.0) > kRateRange;
  if (out && !rate_out_) rate_jumps_.fetch_add(1, std::memory_order_relaxed);
  rate_out_ = out;
}

double SourceFeed::buffered_seconds() const {
  return static_cast<double>(ring_.filled_as_seen()) / kFrameBytes / kRate;
}

FeedReport SourceFeed::report() const {
  FeedReport r;
  const Span& span = settled_span_.cycles.load() > 0 ? settled_span_ : played_span_;
  const std::uint64_t cycles = span.cycles.load();
  r.measured = cycles > 0;
  if (r.measured) {
    r.least_ms = ms(span.least.load());
    r.most_ms = ms(span.most.load());
    r.mean_ms = ms(static_cast<double>(span.sum.load()) / static_cast<double>(cycles));
  }
  r.underruns = underruns_.load();
  r.overruns = overruns_.load();
  r.rate_jumps = rate_jumps_.load();
  return r;
}
