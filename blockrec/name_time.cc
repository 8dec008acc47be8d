#include "name_time.h"

namespace name_time {

namespace {

// The year said, or 2000; `known`, whether it was said in full (a century
// alone is not a year). Two digits alone are a year from 1969 to 2068, as
// POSIX reads them.
int year_of(const Said& said, bool& known) {
  known = said.year || said.year_in_century;
  if (said.year) return static_cast<int>(*said.year);
  if (said.year_in_century) {
    const auto yy = static_cast<int>(*said.year_in_century);
    if (said.century) return static_cast<int>(*said.century) * 100 + yy;
    return yy < 69 ? 2000 + yy : 1900 + yy;
  }
  return said.century ? static_cast<int>(*said.century) * 100 : 2000;
}

// `date` (its year, month and day of the month) put right by timegm: a
// day its month does not have is moved into the next, and the weekday and
// the day of the year are found.
void put_right(std::tm& date) {
  date.tm_isdst = 0;
  timegm(&date);
}

// The date of `time` from what was said of it, and whether it is known;
// false when the month has no such day (a 30 February, a 29 February of a
// common year; without a year, a day its month lacks even in a leap year).
// A day 366 of a common year becomes 1 January of the next, which %j then
// does not say.
bool settle_date(const Said& said, bool year_known, std::tm& time, bool& dated) {
  const bool month_and_day = said.month && said.day;
  std::tm date{};
  date.tm_year = year_known ? time.tm_year : 100;
  if (month_and_day) {
    date.tm_mon = static_cast<int>(*said.month);
    date.tm_mday = static_cast<int>(*said.day);
    put_right(date);
    if (date.tm_mon != *said.month || date.tm_mday != *said.day) return false;
  } else if (said.day_of_year && year_known) {
    date.tm_mday = static_cast<int>(*said.day_of_year) + 1;
    put_right(date);  // day 366 of a common year is then 1 January: no day %j reads
  }
  dated = year_known && (month_and_day || said.day_of_year);
  if (!dated) return true;
  time.tm_mon = date.tm_mon;
  time.tm_mday = date.tm_mday;
  time.tm_yday = date.tm_yday;
  time.tm_wday = date.tm_wday;
  return true;
}

}  // namespace

void tell(Said& said, char c, long long value) {
  switch (c) {
    case 'Y': said.year = value; break;
    case 'C': said.century = value; break;
    case 'y': said.year_in_century = value; break;
    case 'm': said.month = value - 1; break;
    case 'b': case 'B': case 'h': said.month = value; break;
    case 'd': case 'e': said.day = value; break;
    case 'j': said.day_of_year = value - 1; break;
    case 'H': case 'k': said.hour = value; break;
    case 'I': case 'l': said.hour_of_12 = value; break;
    case 'p': case 'P': said.pm = value == 1; break;
    case 'M': said.minute = value; break;
    case 'S': said.second = value; break;
    case 'u': said.weekday = value % 7; break;
    case 'w': case 'a': case 'A': said.weekday = value; break;
    case 's': said.seconds = value; break;
    default: break;
  }
}

bool settle(const Said& said, std::tm& time, bool& dated) {
  if (said.seconds) {
    const auto seconds = static_cast<std::time_t>(*said.seconds);
    dated = true;
    return seconds == *said.seconds && localtime_r(&seconds, &time) != nullptr;
  }
  bool year_known = false;
  time = std::tm{};
  time.tm_year = year_of(said, year_known) - 1900;
  time.tm_mon = static_cast<int>(said.month.value_or(0));
  time.tm_mday = static_cast<int>(said.day.value_or(1));
  time.tm_yday = static_cast<int>(said.day_of_year.value_or(0));
  time.tm_wday = static_cast<int>(said.weekday.value_or(0));
  if (said.hour) {
    time.tm_hour = static_cast<int>(*said.hour);
  } else {
    time.tm_hour = static_cast<int>(said.hour_of_12.value_or(0) % 12) + (said.pm ? 12 : 0);
  }
  time.tm_min = static_cast<int>(said.minute.value_or(0));
  time.tm_sec = static_cast<int>(said.second.value_or(0));
  return settle_date(said, year_known, time, dated);
}

}  // namespace name_time
