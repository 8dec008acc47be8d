// How loud the board's audio is: the peak of each channel over a window
// (about a second, between two redraws of the status line), and how many
// samples have clipped (sat at full scale) so far, from each block's levels
// (block_levels.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_levels.h"

struct Peaks {
  int left = 0;   // the largest magnitude seen, 0 to 32768
  int right = 0;
};

class LevelMeter {
 public:
  void take(const BlockLevels& block);

  // The peaks since the window began; a new window begins.
  Peaks end_window();
  // Whether any block came in the current window.
  bool any_in_window() const { return any_in_window_; }
  std::uint64_t clipped() const { return clipped_; }

 private:
  Peaks window_;
  bool any_in_window_ = false;
  std::uint64_t clipped_ = 0;
};

// A peak magnitude as the status line shows it: dBFS rounded to whole dB
// ("0" at full scale, "-6" for half of it), "-inf" for digital silence.
// `out` has room for at least 8 characters.
void format_level(char* out, std::size_t size, int peak);
