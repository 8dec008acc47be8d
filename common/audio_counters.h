// What the metrics file tells of the audio itself, kept on the receive path
// block by block and read by the metrics file's writer: each channel's
// peak since the writer last took it, the samples at full scale so far,
// and the wall-clock time of the last block.
//
// A payload is 128 frames of two 16-bit little-endian samples, left first,
// read byte by byte so that any host sees the same values. A sample is at
// full scale at -32768 or 32767. Keeping them costs a pass over the block,
// a clock read (no system call: the vDSO's) and relaxed stores.
#pragma once

#include <atomic>
#include <cstdint>

#include "block_framing.h"
#include "tally.h"

class AudioCounters {
 public:
  enum Channel { kLeft = 0, kRight = 1 };
  static constexpr int kNoBlock = -1;

  // The receive path: a whole block, just arrived.
  void take(const Payload& block);

  // The writer: the channel's largest magnitude (0 to 32768) since the last
  // take, kNoBlock when no block came meanwhile.
  int take_peak(Channel channel) { return peak_[channel].take(); }
  std::uint64_t full_scale(Channel channel) const { return full_scale_[channel].get(); }
  // Nanoseconds since the Unix epoch of the last block; 0 before the first.
  std::int64_t last_block_ns() const { return last_block_ns_.load(std::memory_order_relaxed); }

 private:
  PeakHold<int> peak_[2]{PeakHold<int>(kNoBlock), PeakHold<int>(kNoBlock)};
  Tally full_scale_[2];
  std::atomic<std::int64_t> last_block_ns_{0};
};

// A peak magnitude (0 to 32768) in dBFS: 0 at full scale, -inf for
// digital silence, NaN for kNoBlock.
double peak_dbfs(int peak);
