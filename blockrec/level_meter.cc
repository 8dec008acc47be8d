/*
 * Blocks raise a running maximum per channel until end_window() hands it out and zeroes it; the
 * clipped count carries on across windows.
 */
#include "level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kFullScale = 32768.0;

}  // namespace

void LevelMeter::take(const BlockLevels& block) {
  window_.left = std::max(window_.left, block.peak[BlockLevels::kLeft]);
  window_.right = std::max(window_.right, block.peak[BlockLevels::kRight]);
  clipped_ += std::uint64_t{block.full_scale[BlockLevels::kLeft]} + block.full_scale[BlockLevels::kRight];
  any_in_window_ = true;
}

Peaks LevelMeter::end_window() {
  const Peaks peaks = window_;
  window_ = {};
  any_in_window_ = false;
  return peaks;
}

void format_level(char* out, std::size_t size, int peak) {
  // The logarithm of 0 is minus infinity, which lround() cannot turn into a number.
  if (peak <= 0) {
    std::snprintf(out, size, "-inf");
    return;
  }
  // The smallest peak, 1, gives -90.3 and prints "-90".
  std::snprintf(out, size, "%ld", std::lround(20.0 * std::log10(peak / kFullScale)));
}
