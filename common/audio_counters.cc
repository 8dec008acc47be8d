#include "audio_counters.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

int sample_at(const Payload& block, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(block[at] | block[at + 1] << 8));
}

bool at_full_scale(int sample) { return sample == -32768 || sample == 32767; }

}  // namespace

void AudioCounters::take(const Payload& block) {
  int peak[2] = {0, 0};
  std::uint64_t full[2] = {0, 0};
  for (std::size_t at = 0; at + 4 <= block.size(); at += 4) {
    for (int c = 0; c < 2; ++c) {
      const int sample = sample_at(block, at + 2 * static_cast<std::size_t>(c));
      peak[c] = std::max(peak[c], std::abs(sample));
      full[c] += static_cast<std::uint64_t>(at_full_scale(sample));
    }
  }
  for (int c = 0; c < 2; ++c) {
    peak_[c].raise(peak[c]);
    if (full[c] > 0) full_scale_[c].add(full[c]);
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  last_block_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), std::memory_order_relaxed);
}

double peak_dbfs(int peak) {
  if (peak == AudioCounters::kNoBlock) return std::numeric_limits<double>::quiet_NaN();
  if (peak <= 0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(peak / 32768.0);
}
