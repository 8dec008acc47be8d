// When --split starts the next file: on the multiples of the split since
// local midnight (--split 1h on the hour, 15m on the quarter hours), so
// that files line up with the clock whatever time the recording began.
#pragma once

#include <chrono>
#include <ctime>

// The first multiple of `every` since the local midnight of `after`'s day
// that comes after `after`; the next midnight when the day has no more.
std::time_t next_split(std::time_t after, std::chrono::seconds every);
