#include "graph_cycles.h"

void GraphCycles::cycle(const GraphCycle& c) {
  const bool first = restart_.exchange(false, std::memory_order_relaxed);
  // The position moves on by this cycle's duration from the last one's; by
  // more, and the cycles between were missed (to the nearest whole one).
  if (!first && c.clock == clock_ && c.duration > 0 && c.position > position_ + c.duration) {
    const std::uint64_t cycles = (c.position - position_ + c.duration / 2) / c.duration;
    if (cycles > 1) missed_.fetch_add(cycles - 1, std::memory_order_relaxed);
  }
  if (c.next_due_ns > 0 && c.now_ns > c.next_due_ns) late_.fetch_add(1, std::memory_order_relaxed);
  clock_ = c.clock;
  position_ = c.position;
}
