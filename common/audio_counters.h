// What the metrics file tells of the audio itself, kept on the receive path
// block by block and read by the metrics file's writer: each channel's
// peak since the writer last took it, the samples at full scale so far,
// and when the last block came.
//
// Keeping them costs relaxed stores of a block's levels (block_levels.h),
// measured once for the status line and the metrics alike, and of its
// arrival on the monotonic clock, which the stream has read already: the
// wall-clock time is made of it when the writer asks.
#pragma once

#include <atomic>
#include <cstdint>

#include "block_framing.h"
#include "block_levels.h"
#include "tally.h"
#include "wait_clock.h"

class AudioCounters {
 public:
  using Channel = BlockLevels::Channel;
  static constexpr Channel kLeft = BlockLevels::kLeft;
  static constexpr Channel kRight = BlockLevels::kRight;
  static constexpr int kNoBlock = -1;

  // The receive path: a whole block, its levels, and when it arrived.
  void take(const BlockLevels& levels, WaitClock::time_point arrived);
  void take(const Payload& block, WaitClock::time_point arrived = WaitClock::now()) {
    take(measure_levels(block), arrived);
  }

  // The writer: the channel's largest magnitude (0 to 32768) since the last
  // take, kNoBlock when no block came meanwhile.
  int take_peak(Channel channel) { return peak_[channel].take(); }
  std::uint64_t full_scale(Channel channel) const { return full_scale_[channel].get(); }
  // Nanoseconds since the Unix epoch of the last block; 0 before the first.
  std::int64_t last_block_ns() const;

 private:
  PeakHold<int> peak_[2]{PeakHold<int>(kNoBlock), PeakHold<int>(kNoBlock)};
  Tally full_scale_[2];
  std::atomic<std::int64_t> last_arrival_{0};  // on WaitClock; 0 before the first
};

// A peak magnitude (0 to 32768) in dBFS: 0 at full scale, -inf for
// digital silence, NaN for kNoBlock.
double peak_dbfs(int peak);
