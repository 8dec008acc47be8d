// The status line blockrec keeps on a terminal while it records, redrawn in
// place about once a second:
//
//   Recording 0:01:23, 5312000 bytes stored, 18 bytes skipped, 1 reconnect
//
// The skipped bytes (passed over while looking for a sync word) and the
// reconnects appear once they are not zero. When stderr is not a terminal
// nothing is drawn, so scripts see only the program's message lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "block_stream.h"
#include "every.h"

class ProgressLine {
 public:
  ProgressLine();

  // Redraws the line when a second has passed since it was last drawn.
  void update(const StreamCounters& counters, std::uint32_t stored) {
    if (enabled_ && redraw_.due()) draw(counters, stored);
  }

 private:
  void draw(const StreamCounters& counters, std::uint32_t stored);

  bool enabled_;
  Every::Clock::time_point started_;
  Every redraw_;
};

// The line's text for a recording `seconds` long.
void format_progress(char* out, std::size_t size, long long seconds, std::uint32_t stored,
                     const StreamCounters& counters);
