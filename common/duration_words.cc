#include "duration_words.h"

#include <cstdio>

void describe_duration(char* out, std::size_t size, std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < nanoseconds::zero()) d = nanoseconds::zero();
  const long long tenths = duration_cast<milliseconds>(d).count() / 100;
  const long long s = tenths / 10;
  if (s < 10) {
    std::snprintf(out, size, "%lld.%lld s", s, tenths % 10);
  } else if (s < 60) {
    std::snprintf(out, size, "%lld s", s);
  } else if (s < 3600) {
    std::snprintf(out, size, "%lld min %lld s", s / 60, s % 60);
  } else {
    std::snprintf(out, size, "%lld h %lld min", s / 3600, s % 3600 / 60);
  }
}
