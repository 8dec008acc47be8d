// When --split starts the next file, read off the wall clock of the zone the
// recorder runs in, the days its clocks change included. The zones are
// given by their rules (POSIX TZ strings), so that the test means the same
// whatever a zone database says of a country's clocks in years to come.
#include "split_times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Central Europe: 02:00 becomes 03:00 on the last Sunday of March, 03:00
// becomes 02:00 on the last Sunday of October.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Cuba's rules of 2026: 00:00 becomes 01:00 on the second Sunday of March,
// 01:00 becomes 00:00 on the first Sunday of November.
constexpr const char* kHavanaRules = "CST5CDT,M3.2.0/0,M11.1.0/1";

// "2026-10-25 02:30:00 +0200" as a moment.
std::time_t at(const std::string& local) {
  std::tm tm{};
  int h = 0, m = 0;
  char sign = '+';
  std::sscanf(local.c_str(), "%d-%d-%d %d:%d:%d %c%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
              &tm.tm_min, &tm.tm_sec, &sign, &h, &m);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const long offset = (h * 3600L + m * 60L) * (sign == '-' ? -1 : 1);
  return timegm(&tm) - offset;
}

// A moment as the zone's wall clock shows it, with its offset.
std::string shown(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

struct SplitCase {
  const char* name;
  const char* zone;
  seconds every;
  const char* after;
  const char* next;
};

class SplitTimes : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTimes, FallOnTheWallClock) {
  const SplitCase& c = GetParam();
  setenv("TZ", c.zone, 1);
  tzset();
  EXPECT_EQ(c.next, shown(next_split(at(c.after), c.every)));
}

INSTANTIATE_TEST_SUITE_P(
    Days, SplitTimes,
    ::testing::Values(
        // Central Europe, 2026-03-29: 02:00 CET becomes 03:00 CEST.
        SplitCase{"SpringHourly", kBerlin, hours(1), "2026-03-29 01:30:00 +0100", "2026-03-29 03:00:00 +0200"},
        SplitCase{"SpringSkippedTwo", kBerlin, hours(2), "2026-03-29 01:30:00 +0100", "2026-03-29 04:00:00 +0200"},
        SplitCase{"SpringSix", kBerlin, hours(6), "2026-03-29 00:30:00 +0100", "2026-03-29 06:00:00 +0200"},
        SplitCase{"SpringSixLater", kBerlin, hours(6), "2026-03-29 06:00:00 +0200", "2026-03-29 12:00:00 +0200"},
        SplitCase{"SpringDaily", kBerlin, hours(24), "2026-03-29 00:00:01 +0100", "2026-03-30 00:00:00 +0200"},
        SplitCase{"SevenToMidnight", kBerlin, hours(7), "2026-03-28 22:00:00 +0100", "2026-03-29 00:00:00 +0100"},
        SplitCase{"SpringSeven", kBerlin, hours(7), "2026-03-29 00:00:00 +0100", "2026-03-29 07:00:00 +0200"},
        // Central Europe, 2026-10-25: 03:00 CEST becomes 02:00 CET.
        SplitCase{"AutumnHourly", kBerlin, hours(1), "2026-10-25 02:30:00 +0200", "2026-10-25 02:00:00 +0100"},
        SplitCase{"AutumnTwoTwice", kBerlin, hours(2), "2026-10-25 02:00:00 +0200", "2026-10-25 02:00:00 +0100"},
        SplitCase{"AutumnTwoAfter", kBerlin, hours(2), "2026-10-25 02:00:00 +0100", "2026-10-25 04:00:00 +0100"},
        SplitCase{"AutumnSix", kBerlin, hours(6), "2026-10-25 00:30:00 +0200", "2026-10-25 06:00:00 +0100"},
        SplitCase{"AutumnDaily", kBerlin, hours(24), "2026-10-25 00:00:01 +0200", "2026-10-26 00:00:00 +0100"},
        SplitCase{"AutumnQuarter", kBerlin, minutes(15), "2026-10-25 02:50:00 +0200", "2026-10-25 02:00:00 +0100"},
        // Cuba changes at midnight: 2026-03-08 begins at 01:00, and
        // 2026-11-01 has two.
        SplitCase{"NoMidnightDaily", kHavanaRules, hours(24), "2026-03-07 12:00:00 -0500", "2026-03-08 01:00:00 -0400"},
        SplitCase{"NoMidnightHourly", kHavanaRules, hours(1), "2026-03-07 23:30:00 -0500", "2026-03-08 01:00:00 -0400"},
        SplitCase{"TwoMidnightsDaily", kHavanaRules, hours(24), "2026-11-01 00:00:00 -0400", "2026-11-02 00:00:00 -0500"},
        SplitCase{"TwoMidnightsHourly", kHavanaRules, hours(1), "2026-11-01 00:30:00 -0400", "2026-11-01 00:00:00 -0500"},
        // UTC has no changes.
        SplitCase{"Quarter", "UTC0", minutes(15), "2026-12-21 14:07:00 +0000", "2026-12-21 14:15:00 +0000"},
        SplitCase{"Daily", "UTC0", hours(24), "2026-12-21 23:59:59 +0000", "2026-12-22 00:00:00 +0000"},
        SplitCase{"SevenEndsAtMidnight", "UTC0", hours(7), "2026-12-21 21:00:00 +0000", "2026-12-22 00:00:00 +0000"},
        SplitCase{"EverySecond", "UTC0", seconds(1), "2026-12-21 14:07:00 +0000", "2026-12-21 14:07:01 +0000"}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
