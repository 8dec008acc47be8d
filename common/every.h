// A check that comes due once per period, on a monotonic clock: for work done
// "twice a second" from inside a loop. Looking costs a clock read, no
// system call.
#pragma once

#include <chrono>

#include "wait_clock.h"

class Every {
 public:
  // Whether the first look already finds it due, or only once a period has passed.
  enum First { after_a_period, due_at_once };

  explicit Every(WaitClock::duration period, First first = after_a_period)
      : period_(period), next_(first == due_at_once ? WaitClock::now() : WaitClock::now() + period) {}

  // When it is next due.
  WaitClock::time_point next() const { return next_; }

  // True once each period has passed; the next period starts from now.
  bool due() {
    const auto now = WaitClock::now();
    if (now < next_) return false;
    next_ = now + period_;
    return true;
  }

 private:
  WaitClock::duration period_;
  WaitClock::time_point next_;
};
