#include "block_levels.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

int sample_at(const Payload& block, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(block[at] | block[at + 1] << 8));
}

bool at_full_scale(int sample) { return sample == -32768 || sample == 32767; }

}  // namespace

BlockLevels measure_levels(const Payload& block) {
  BlockLevels levels;
  for (std::size_t at = 0; at + 4 <= block.size(); at += 4) {
    for (int c = 0; c < 2; ++c) {
      const int sample = sample_at(block, at + 2 * static_cast<std::size_t>(c));
      levels.peak[c] = std::max(levels.peak[c], std::abs(sample));
      levels.full_scale[c] += static_cast<std::uint32_t>(at_full_scale(sample));
    }
  }
  return levels;
}
