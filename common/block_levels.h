// How loud one block is: each channel's peak magnitude and its samples at
// full scale, the one measurement behind the status line's levels
// (level_meter.h) and the metrics file's (audio_counters.h).
//
// A payload is 128 frames of two 16-bit little-endian samples, left first,
// read byte by byte so that any host sees the same values. A sample is at
// full scale (it clips) at -32768 or 32767.
#pragma once

#include <cstdint>

#include "block_framing.h"

struct BlockLevels {
  enum Channel { kLeft = 0, kRight = 1 };
  int peak[2] = {0, 0};                 // the largest magnitude, 0 to 32768
  std::uint32_t full_scale[2] = {0, 0};  // samples at full scale
};

BlockLevels measure_levels(const Payload& block);
