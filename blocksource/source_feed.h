// What the source gives the sound server, cycle by cycle: the board's audio,
// a target's worth behind (--latency, from 20 to 500 ms), at the pace of the
// sound server's clock.
//
// The board's crystal and the sound server's clock differ (up to about
// +-1000 ppm), so the audio kept waiting would grow or shrink without end.
// Each cycle the audio waiting is measured, and a delay-locked loop turns
// its distance from the target into a rate for the sound server's resampler
// (a rate below 1 takes the board's audio a little faster): the waiting
// audio stays near the target, with no sample dropped or repeated.
//
// The receive loop never waits for the sound server: a block that does not
// fit (nobody records from the source, or the sound server stalls) is
// dropped. Should the audio waiting run out (the board gone, or late), the
// source gives silence until the target is waiting again; should far more
// than the target wait (150 ms more: the sound server's graph stalled a
// moment), the oldest is dropped down to the target; should the ring have
// filled (nobody recorded for a second, or a consumer stalled), what it
// holds is older than the blocks it turned away and is dropped whole, and
// the audio begins again from the board's newest.
//
// Every gap a consumer hears that is the source's is counted, from the first
// cycle anyone records on: the times it ran out (underruns), the times audio
// was dropped because too much waited (overruns: a block that found the ring
// full, or the oldest dropped down to the target), and the times the rate
// it asked for left the range a board's crystal needs (rate jumps: a pitch
// bent, heard as a wobble). A consumer who comes is given the board's newest
// audio, the target's worth: what is dropped for that is no fault. How the
// buffer held, the audio waiting at its least, most and on the mean, is
// measured once it has played for a few seconds after a start (the loop has
// settled by then), or, when it never played that long, over all it played.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <spa/utils/dll.h>

#include "block_framing.h"
#include "sample_ring.h"

// How well the source's buffer held while it played.
struct FeedReport {
  bool measured = false;  // someone recorded: it played
  double least_ms = 0;
  double most_ms = 0;
  double mean_ms = 0;
  std::uint64_t underruns = 0;
  std::uint64_t overruns = 0;
  std::uint64_t rate_jumps = 0;
};

class SourceFeed {
 public:
  static constexpr std::uint32_t kRate = 16000;
  static constexpr std::uint32_t kFrameBytes = 4;  // 16-bit stereo
  // The audio kept waiting when none is asked for: a block may come some
  // 70 ms late before the source runs dry. The benchmark at +-1000 ppm on a
  // machine with every core kept busy finds no underrun with it, where 60 ms
  // had one in five runs and 40 ms one in three.
  static constexpr std::chrono::milliseconds kDefaultTarget{100};
  // The longest target the ring has room for, with the audio above it that
  // is let wait before the oldest is dropped.
  static constexpr std::chrono::milliseconds kLongestTarget{500};

  // A target's audio in frames.
  static constexpr std::uint32_t frames_of(std::chrono::milliseconds target) {
    return static_cast<std::uint32_t>(target.count() * kRate / 1000);
  }

  // Keeps `target_frames` of the board's audio waiting, at most
  // frames_of(kLongestTarget).
  explicit SourceFeed(std::uint32_t target_frames);

  std::uint32_t target_frames() const { return target_; }
  // The cycle to ask the sound server for, in frames: a quarter of the
  // target, so that a cycle finds its frames waiting with room for a late
  // block (a block is 8 ms, and the waiting audio moves by one about the
  // target), and 20 ms at most, since a longer cycle only adds to the
  // latency.
  std::uint32_t cycle_frames() const { return std::min(kRate / 50, target_ / 4); }

  // The receive loop's side: a block, just arrived; the board gone.
  void put(const Payload& block);
  void board_lost();

  // The processing thread's side: fills `out` with `frames` frames and
  // returns the rate to ask of the resampler.
  double cycle(std::uint8_t* out, std::uint32_t frames);
  // The sound server's side: nobody records from the source (no cycles
  // come until someone does).
  void paused() { playing_.store(false, std::memory_order_relaxed); }

  // Once the processing thread has ended; its counts (underruns,
  // overruns, rate jumps) from any thread at any time.
  FeedReport report() const;
  // Any thread: the audio waiting now, in seconds.
  double buffered_seconds() const;

 private:
  // The audio waiting, cycle by cycle: its least, most and sum.
  struct Span {
    std::atomic<std::uint32_t> least{UINT32_MAX};
    std::atomic<std::uint32_t> most{0};
    std::atomic<std::uint64_t> sum{0};
    std::atomic<std::uint64_t> cycles{0};
    void take(std::uint32_t waiting);
  };

  std::uint32_t start_playing(std::uint32_t frames, std::uint32_t waiting);
  void measure(std::uint32_t waiting);
  double follow(std::uint32_t waiting);
  void watch_rate();

  // About a second: room for the longest target and the audio let wait
  // above it, for a consumer's stall, and for the blocks that come while
  // nobody records, to be dropped down to the target.
  static constexpr std::size_t kRingBytes = 65536;
  SampleRing<kRingBytes> ring_;
  const std::uint32_t target_;  // frames
  std::atomic<bool> board_away_{false};
  std::atomic<bool> behind_{false};  // the ring turned a block away
  std::atomic<bool> playing_{false};

  // The processing thread's own.
  spa_dll dll_{};
  double rate_ = 1.0;
  std::uint64_t played_ = 0;  // frames since playing began
  bool settled_ = false;
  bool rate_out_ = false;  // the rate is out of its range now

  Span settled_span_;  // the cycles played once settled
  Span played_span_;   // every cycle played
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> overruns_{0};
  std::atomic<std::uint64_t> rate_jumps_{0};
};
