// The sound server's cycles as the source meets them, and the two ways one
// is lost to whoever records from it: a cycle the source missed, and one
// that reached it late.
//
// The graph's driver starts a cycle every quantum by its clock, moving the
// clock's position on by the cycle's duration, and every node of the graph
// must have done its part before the next is due. A source woken too late
// for a cycle, or not at all (its wakeups came together, or the graph ran
// on without it), sees the position move on by more than one duration: the
// cycles between were missed, and what was recorded from it has a gap of
// each; so is a cycle that finds no buffer for the source to fill. A
// cycle that reaches the source after the next one was due (the driver's
// own estimate of its next wakeup) came late: the graph found it
// unfinished, and a consumer may hear a gap or the cycle twice.
//
// The counts are made on the processing thread, and read from any.
#pragma once

#include <atomic>
#include <cstdint>

// One cycle, by the graph's clock (spa_io_clock) and the monotonic clock.
struct GraphCycle {
  std::uint32_t clock = 0;      // the driver's clock: positions of two clocks are not compared
  std::uint64_t position = 0;   // the clock's position, in its rate's samples
  std::uint64_t duration = 0;   // this cycle's, in the same samples
  std::int64_t next_due_ns = 0;  // when the driver expects to start the next one; 0: not known
  std::int64_t now_ns = 0;      // when the cycle reached the source
};

class GraphCycles {
 public:
  // The processing thread: a cycle reached the source.
  void cycle(const GraphCycle& c);
  // The processing thread: the cycle found no buffer to fill (the sound
  // server had not given one back), and went by without the source: missed.
  void without_buffer() { missed_.fetch_add(1, std::memory_order_relaxed); }
  // Any thread: the stream stopped (paused, or moved to another driver);
  // the next cycle is compared with none before it.
  void restart() { restart_.store(true, std::memory_order_relaxed); }

  std::uint64_t missed() const { return missed_.load(std::memory_order_relaxed); }
  std::uint64_t late() const { return late_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> restart_{true};
  std::atomic<std::uint64_t> missed_{0};
  std::atomic<std::uint64_t> late_{0};
  // The processing thread's own: the last cycle.
  std::uint32_t clock_ = 0;
  std::uint64_t position_ = 0;
};
