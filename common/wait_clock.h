// The programs' one clock for waits, periods and deadlines: monotonic, so
// that a wall clock set back or forward (NTP, a board without a battery)
// moves none of them. The wall clock is read only for names and dates.
#pragma once

#include <chrono>

using WaitClock = std::chrono::steady_clock;
