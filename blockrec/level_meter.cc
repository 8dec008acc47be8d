/*
 * Folds each block's samples into running peaks per channel, which closing a window hands over and
 * resets, while the clip count keeps growing.
 */
#include "level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kFullScale = 32768.0;

int sample_at(const Payload& block, std::size_t at) {
  // Bytes 00 80 join to 0x8000, which the signed cast turns into -32768.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(block[at] | block[at + 1] << 8));
}

bool clips(int sample) { return sample == -32768 || sample == 32767; }

}  // namespace

void LevelMeter::take(const Payload& block) {
  for (std::size_t at = 0; at + 4 <= block.size(); at += 4) {
    const int left = sample_at(block, at), right = sample_at(block, at + 2);
    // Held as int, -32768 has the magnitude 32768, which a signed 16-bit value could not hold.
    window_.left = std::max(window_.left, std::abs(left));
    window_.right = std::max(window_.right, std::abs(right));
    clipped_ += static_cast<std::uint64_t>(clips(left)) + static_cast<std::uint64_t>(clips(right));
  }
  any_in_window_ = true;
}

Peaks LevelMeter::end_window() {
  const Peaks peaks = window_;
  window_ = {};
  any_in_window_ = false;
  return peaks;
}

void format_level(char* out, std::size_t size, int peak) {
  // Zero has no finite logarithm to round.
  if (peak <= 0) {
    std::snprintf(out, size, "-inf");
    return;
  }
  std::snprintf(out, size, "%ld", std::lround(20.0 * std::log10(peak / kFullScale)));
}
