/*
 * Holds what the measurements share: the shortened settings, small formatting and time helpers,
 * the accounting of delivered bytes, and the paced sender. The sender works on an absolute
 * timetable and numbers its blocks, so a caller can continue a run by passing the next number as
 * first.
 */
#include "run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <thread>

Settings quick_settings() {
  Settings s;
  s.quick = true;
  s.flood_warmup_s = 0.3;
  s.flood_window_s = 2.0;
  s.pace_blocks = 375;  // 3 s
  s.slow_disk_blocks = 375;
  s.strace_blocks = 128;
  s.valgrind_blocks = 64;
  s.idle_s = 4.0;
  s.replugs = 4;
  s.source_s = 20.0;
  s.split_blocks = 375;
  return s;
}

// A run of other characters becomes one dash, so " (" gives a single "-"; at either end they leave
// nothing.
std::string folder_name(const std::string& label) {
  std::string name;
  for (const char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name.push_back(c);
    } else if (!name.empty() && name.back() != '-') {
      name.push_back('-');
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name;
}

// The format must take exactly one double; a result beyond 63 characters is cut off.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void note(const std::string& what) { std::fprintf(stderr, "bench: %s\n", what.c_str()); }

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return duration<double>(b - a).count();
}

void sleep_seconds(double s) {
  std::this_thread::sleep_for(duration<double>(s));
}

std::uint64_t delivered_bytes(const Subject& s) {
  return s.out ? s.out->bytes() : s.captured_bytes();
}

std::size_t delivered_unit(const Subject& s) {
  return s.program == Program::cat ? kBlockSize : kPayloadSize;
}

// Works from the count of blocks sent and compares nothing itself.
void count_checked(Results& r, const std::vector<Subject*>& subjects) {
  for (const Subject* s : subjects) r.checked_bytes += s->sent * delivered_unit(*s);
}

void send_paced(const std::vector<Subject*>& subjects, const std::vector<std::uint64_t>& counts,
                std::uint64_t first) {
  const std::uint64_t most = *std::max_element(counts.begin(), counts.end());
  const auto start = Clock::now() + milliseconds(20);
  const std::size_t k = subjects.size();
  for (std::uint64_t i = first; i < most; ++i) {
    // Each due time is reckoned from start, so a late block does not delay the ones after it.
    std::this_thread::sleep_until(start + (i - first) * kBlockPeriod);
    for (std::size_t j = 0; j < k; ++j) {
      // With three subjects, block 4 goes to 1, 2, then 0. counts runs parallel to subjects and
      // must not be empty.
      const std::size_t which = static_cast<std::size_t>((i + j) % k);
      Subject& s = *subjects[which];
      if (i < counts[which] && !send_block(s, i)) {
        throw std::runtime_error(s.label + ": the pty did not take block " + std::to_string(i));
      }
    }
  }
}
