#include "audio_counters.h"

#include <chrono>
#include <cmath>
#include <limits>

void AudioCounters::take(const BlockLevels& levels, WaitClock::time_point arrived) {
  for (const Channel c : {kLeft, kRight}) {
    peak_[c].raise(levels.peak[c]);
    if (levels.full_scale[c] > 0) full_scale_[c].add(levels.full_scale[c]);
  }
  last_arrival_.store(arrived.time_since_epoch().count(), std::memory_order_relaxed);
}

std::int64_t AudioCounters::last_block_ns() const {
  const std::int64_t arrived = last_arrival_.load(std::memory_order_relaxed);
  if (arrived == 0) return 0;
  const auto ago = WaitClock::now() - WaitClock::time_point(WaitClock::duration(arrived));
  const auto at = std::chrono::system_clock::now().time_since_epoch() - ago;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at).count();
}

double peak_dbfs(int peak) {
  if (peak == AudioCounters::kNoBlock) return std::numeric_limits<double>::quiet_NaN();
  if (peak <= 0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(peak / 32768.0);
}
