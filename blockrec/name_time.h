// The time that the values read from a name say together, as a name
// pattern (name_pattern.h) takes them: each conversion tells what it read
// (%m a month, %a a weekday, %s a count of seconds), and settle() makes of
// it all one time as strftime takes it, or none when there is no such
// time (a 30 February, a 29 February of a common year). The date is known
// from a year with a month and a day, or with a day of the year, or from a
// count of seconds (in local time, as names are made); without one, a day
// is held to what its month has in a leap year. Two digits of a year alone
// are a year from 1969 to 2068, as POSIX reads them. The pattern then has
// each conversion say again what it read of the time settled: a weekday, a
// day of the year or a week beside a known date must be that date's (day
// 366 of a common year settles as 1 January of the next, which %j does not
// say).
#pragma once

#include <ctime>
#include <optional>

namespace name_time {

// What the values read say of the time, each as far as it goes.
struct Said {
  std::optional<long long> year, century, year_in_century, month, day, day_of_year, hour, hour_of_12, minute,
      second, weekday, seconds;
  bool pm = false;
};

// What conversion `c` says, having read `value` (for a name, its place
// among the names of its kind). The week-based ones say nothing of their
// own: they are only checked against a date.
void tell(Said& said, char c, long long value);

// The time `said` gives, as strftime takes it, and whether its date is
// known; false when there is no such time. A count of seconds gives all of
// it, in local time, as the names are made.
bool settle(const Said& said, std::tm& time, bool& dated);

}  // namespace name_time
