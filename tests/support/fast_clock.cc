// A seam that sets the wall clock of a program under test (LD_PRELOAD):
// CAPTURE_CLOCK_SPEED times as fast as the real one from the program's first
// look at it on, so that a recording split every few seconds of wall time
// can be made of a minute of audio sent in a few seconds; and, with
// CAPTURE_CLOCK_AT=HH:MM:SS, starting at that local time of today, so that a
// test sees a midnight, or none, whenever it runs; and with
// CAPTURE_CLOCK_STEP=AFTER:BY, set forward by BY seconds (back, when it is
// negative) once AFTER seconds of real time have passed, as NTP or a user
// sets a clock. The monotonic clock is left alone.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime real_clock_gettime() {
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

// The wall clock's start as the program is to see it: `now`, or today at
// CAPTURE_CLOCK_AT.
time_t seen_start(time_t now) {
  const char* at = std::getenv("CAPTURE_CLOCK_AT");
  int h = 0, m = 0, s = 0;
  if (at == nullptr || std::sscanf(at, "%d:%d:%d", &h, &m, &s) != 3) return now;
  tm local{};
  localtime_r(&now, &local);
  local.tm_hour = h;
  local.tm_min = m;
  local.tm_sec = s;
  local.tm_isdst = -1;
  return mktime(&local);
}

// The clock's step: after how many seconds of real time, and by how many.
struct Step {
  long long after = -1;
  long long by = 0;
};
Step step_asked() {
  Step step;
  const char* v = std::getenv("CAPTURE_CLOCK_STEP");
  if (v != nullptr && std::sscanf(v, "%lld:%lld", &step.after, &step.by) != 2) step = Step{};
  return step;
}

// The real time, and the time the program is to see for it.
timespec faster(const timespec& now) {
  static const long long speed = [] {
    const char* v = std::getenv("CAPTURE_CLOCK_SPEED");
    return v != nullptr ? std::atoll(v) : 1LL;
  }();
  static const Step step = step_asked();
  static const timespec start = now;
  static const time_t start_seen = seen_start(now.tv_sec);
  const long long elapsed = (now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec);
  const long long stepped = step.after >= 0 && elapsed >= step.after * 1'000'000'000LL ? step.by : 0;
  const long long seen = elapsed * speed + start.tv_nsec;
  return timespec{start_seen + stepped + seen / 1'000'000'000LL, seen % 1'000'000'000LL};
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* ts) {
  const int r = real_clock_gettime()(clock, ts);
  if (r == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) *ts = faster(*ts);
  return r;
}

extern "C" time_t time(time_t* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (out != nullptr) *out = now.tv_sec;
  return now.tv_sec;
}

extern "C" int gettimeofday(timeval* tv, void* /*zone*/) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *tv = timeval{now.tv_sec, now.tv_nsec / 1000};
  return 0;
}
