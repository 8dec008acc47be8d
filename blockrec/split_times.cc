#include "split_times.h"

namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

struct Wall {
  std::time_t seconds;  // since the day's midnight, as the wall clock reads
  long offset;          // from UTC
  int day;              // the day of the year
};

Wall wall_at(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, local.tm_gmtoff, local.tm_yday};
}

// The moment in (from, to] at which the offset from UTC changes, given that
// it differs at the two ends.
std::time_t change_between(std::time_t from, std::time_t to) {
  const long before = wall_at(from).offset;
  while (to - from > 1) {
    const std::time_t mid = from + (to - from) / 2;
    if (wall_at(mid).offset == before) {
      from = mid;
    } else {
      to = mid;
    }
  }
  return to;
}

}  // namespace

std::time_t next_split(std::time_t after, std::chrono::seconds every) {
  const auto step = static_cast<std::time_t>(every.count());
  std::time_t t = after;
  // Between two changes of the offset the wall clock runs with real time:
  // the next multiple is as far ahead as it shows. A change on the way
  // moves the wall clock; what it shows then is looked at afresh.
  for (int changes = 0; changes < 4; ++changes) {
    const Wall now = wall_at(t);
    const std::time_t next_wall = std::min((now.seconds / step + 1) * step, kDay);
    const std::time_t candidate = t + (next_wall - now.seconds);
    if (wall_at(candidate).offset == now.offset) return candidate;
    const std::time_t change = change_between(t, candidate);
    const Wall then = wall_at(change);
    // A new day begins a file; a midnight that the day has twice (its
    // clocks go back at 01:00) does only when a split is shorter than it.
    const bool midnight_again = then.seconds == 0 && then.day == now.day;
    if (then.day != now.day || (then.seconds % step == 0 && !(midnight_again && step == kDay))) return change;
    t = change;
  }
  return after + step;  // a zone that keeps changing: by real time
}
