// The pace of a simulated board: when each of its blocks is due, by the
// board's own crystal, which runs some parts per million fast or slow of
// the machine's clock, as a real board's does.
#pragma once

#include <chrono>
#include <cstdint>

// How long after block 0 block `i` is due, for a board that sends `rate`
// blocks a second by its crystal, which runs `ppm` parts per million fast
// (slow, below 0). Worked out from block 0 each time, so that no rounding
// adds up however long the board runs.
inline std::chrono::nanoseconds block_due_after(std::uint64_t i, long ppm, long rate = 125) {
  const long double period = 1e9L / static_cast<long double>(rate) * 1e6L / (1e6L + static_cast<long double>(ppm));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<long double>(i) * period));
}
