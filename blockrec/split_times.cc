#include "split_times.h"

namespace {

// The local midnight that begins the day of `t`, `days` days on.
std::time_t midnight(std::time_t t, int days) {
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_mday += days;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;  // whatever daylight saving time says then
  return std::mktime(&local);
}

}  // namespace

std::time_t next_split(std::time_t after, std::chrono::seconds every) {
  const std::time_t day = midnight(after, 0);
  const auto step = static_cast<std::time_t>(every.count());
  const std::time_t next = day + ((after - day) / step + 1) * step;
  const std::time_t tomorrow = midnight(after, 1);
  return next < tomorrow ? next : tomorrow;
}
