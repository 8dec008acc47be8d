// Counts that one thread keeps and any other may read at any moment (the
// metrics file's writer): relaxed atomics, so that keeping them costs the
// keeper a plain load and store, no lock and no read-modify-write.
//
//   Tally      a count that only grows, kept by one thread
//   PeakHold   the largest value seen since a reader last took it: the
//              keeper raises it, the reader takes it and starts it over
#pragma once

#include <atomic>
#include <cstdint>

class Tally {
 public:
  // The keeper's side: only one thread ever adds.
  void add(std::uint64_t n) { n_.store(n_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  Tally& operator++() {
    add(1);
    return *this;
  }
  Tally& operator+=(std::uint64_t n) {
    add(n);
    return *this;
  }
  // Any thread.
  std::uint64_t get() const { return n_.load(std::memory_order_relaxed); }
  operator std::uint64_t() const { return get(); }

 private:
  std::atomic<std::uint64_t> n_{0};
};

template <class T>
class PeakHold {
 public:
  explicit PeakHold(T none) : none_(none), peak_(none) {}

  // The keeper: `value` was seen. A compare-exchange only when it is a new
  // peak, which is rare once the interval has its loudest.
  void raise(T value) {
    T seen = peak_.load(std::memory_order_relaxed);
    while (value > seen && !peak_.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
  }
  // The reader: the peak since the last take (`none` when nothing was
  // seen); the next interval starts with nothing.
  T take() { return peak_.exchange(none_, std::memory_order_relaxed); }

 private:
  const T none_;
  std::atomic<T> peak_;
};
