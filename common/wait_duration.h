// A duration as the timespec that pselect and nanosleep take, on any host:
// its fields are as wide as the platform makes them (time_t and long are 32
// bits on many 32-bit Arm systems), so they are filled in field by field.
#pragma once

#include <time.h>

#include <chrono>

template <class Rep, class Period>
timespec to_timespec(std::chrono::duration<Rep, Period> d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<decltype(ts.tv_nsec)>(std::chrono::nanoseconds(d - secs).count());
  return ts;
}
