// When --split starts the next file: at the local times of day that are
// multiples of the split since local midnight (--split 1h on the hour, 15m
// on the quarter hours, 24h at midnight), read off the wall clock as it is
// on each day, so that files line up with the clock whatever time the
// recording began, the days the clocks change included: a 6h split falls on
// 06:00, 12:00 and 18:00 then too, and a 24h split once a day. When the
// clocks go back, a time of day that comes twice is a split both times
// (with 1h, 02:00 summer time and 02:00 winter time); one that the clocks
// skip is none. A day always begins a file: where a day has no midnight
// (its clocks go forward at 00:00), at its first moment.
#pragma once

#include <chrono>
#include <ctime>

// The first moment after `after` at which a split falls.
std::time_t next_split(std::time_t after, std::chrono::seconds every);
