#include "strftime_conversions.h"

#include <langinfo.h>
#include <limits.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

namespace strftime_forms {

namespace {

// The GNU flags a conversion may have before its width.
constexpr std::string_view kFlags = "_-0^#";

// The conversions that write a number, and the values they can have.
constexpr long long kAnyTime = std::numeric_limits<long long>::max();
constexpr Numeric kNumerics[] = {
    {'Y', 4, 1000, 9999},    {'C', 2, 10, 99},        {'y', 2, 0, 99},        {'m', 2, 1, 12},
    {'d', 2, 1, 31},         {'e', 2, 1, 31},         {'j', 3, 1, 366},       {'H', 2, 0, 23},
    {'k', 2, 0, 23},         {'I', 2, 1, 12},         {'l', 2, 1, 12},        {'M', 2, 0, 59},
    {'S', 2, 0, 60},         {'u', 1, 1, 7},          {'w', 1, 0, 6},         {'s', 0, -kAnyTime, kAnyTime},
    {'G', 4, 1000, 9999, true}, {'g', 2, 0, 99, true},   {'U', 2, 0, 53, true},  {'W', 2, 0, 53, true},
    {'V', 2, 1, 53, true},
};

// The locale's own format that %c, %x, %X or %r stands for.
std::string locale_format(char c) {
  switch (c) {
    case 'c': return nl_langinfo(D_T_FMT);
    case 'x': return nl_langinfo(D_FMT);
    case 'X': return nl_langinfo(T_FMT);
    default: break;
  }
  const std::string ampm = nl_langinfo(T_FMT_AMPM);
  return ampm.empty() ? "%I:%M:%S %p" : ampm;  // as strftime has it then
}

}  // namespace

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t conversion_end(std::string_view text, std::size_t at) {
  std::size_t j = at + 1;
  while (j < text.size() && kFlags.find(text[j]) != std::string_view::npos) ++j;
  while (j < text.size() && is_digit(text[j])) ++j;
  if (j < text.size() && (text[j] == 'E' || text[j] == 'O')) ++j;
  return j;
}

const Numeric* numeric(char c) {
  for (const Numeric& n : kNumerics) {
    if (n.conversion == c) return &n;
  }
  return nullptr;
}

bool bare_text(std::string_view text, long long value, char c, std::size_t length) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  if (text.size() != std::max(n, length) || std::string_view(digits, n) != text.substr(text.size() - n)) return false;
  const char pad = c == 'e' || c == 'k' || c == 'l' ? ' ' : '0';
  return text.substr(0, text.size() - n).find_first_not_of(pad) == std::string_view::npos;
}

long long value_of(char c, const std::tm& time) {
  switch (c) {
    case 'Y': return time.tm_year + 1900LL;
    case 'C': return (time.tm_year + 1900LL) / 100;
    case 'y': return (time.tm_year + 1900LL) % 100;
    case 'm': return time.tm_mon + 1;
    case 'b': case 'B': case 'h': return time.tm_mon;
    case 'd': case 'e': return time.tm_mday;
    case 'j': return time.tm_yday + 1;
    case 'H': case 'k': return time.tm_hour;
    case 'I': case 'l': return (time.tm_hour + 11) % 12 + 1;
    case 'p': case 'P': return time.tm_hour >= 12 ? 1 : 0;
    case 'M': return time.tm_min;
    case 'S': return time.tm_sec;
    case 'u': return (time.tm_wday + 6) % 7 + 1;
    case 'w': case 'a': case 'A': return time.tm_wday;
    default: return -1;
  }
}

std::string written(const std::string& format, const std::tm& time) {
  char out[PATH_MAX];
  const std::size_t n = std::strftime(out, sizeof out, format.c_str(), &time);
  return std::string(out, n);
}

bool writes(const std::string& format, const std::tm& time, std::string_view text) {
  char out[PATH_MAX];
  const std::size_t n = std::strftime(out, sizeof out, format.c_str(), &time);
  return std::string_view(out, n) == text;
}

std::size_t width_of(std::string_view plain) {
  std::size_t width = 0;
  for (std::size_t i = plain.find_first_not_of(kFlags, 1); i < plain.size() && is_digit(plain[i]); ++i) {
    width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(plain[i] - '0'), PATH_MAX);
  }
  return width;
}

char padding_of(std::string_view plain) {
  const std::size_t last = plain.substr(0, plain.find_first_not_of(kFlags, 1)).find_last_of("_-0");
  return last != std::string_view::npos && plain[last] == '0' ? '0' : ' ';
}

std::string without_modifiers(const std::string& format) {
  std::size_t at = format.size() - 1;
  while (at > 1 && (format[at - 1] == 'E' || format[at - 1] == 'O')) --at;
  return format.substr(0, at) + format.back();
}

bool unmodified(const std::string& format, const std::string& plain) {
  for (const std::tm& time : sample_times()) {
    if (written(format, time) != written(plain, time)) return false;
  }
  return true;
}

std::vector<std::tm> sample_times() {
  std::vector<std::tm> times(48);
  for (std::size_t k = 0; k < times.size(); ++k) {
    const auto sample = static_cast<std::time_t>(946'684'800 + k * 2'631'607);
    gmtime_r(&sample, &times[k]);
  }
  return times;
}

std::optional<std::size_t> length_written(const std::string& pattern) {
  std::optional<std::size_t> length;
  for (const std::tm& time : sample_times()) {
    const std::size_t n = written(pattern, time).size();
    if (length && *length != n) return std::nullopt;
    length = n;
  }
  return length;
}

std::optional<std::string> form_of(char c, int locale_formats) {
  switch (c) {
    case '%': return "%";
    case 'n': return "\n";
    case 't': return "\t";
    case 'F': return "%Y-%m-%d";
    case 'T': return "%H:%M:%S";
    case 'R': return "%H:%M";
    case 'D': return "%m/%d/%y";
    case 'c': case 'x': case 'X': case 'r':
      if (locale_formats > 0) return locale_format(c);
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::vector<std::string> words_of(const std::string& format, char c) {
  const bool weekday = c == 'a' || c == 'A';
  const bool half_day = c == 'p' || c == 'P';
  const int values = weekday ? 7 : half_day ? 2 : 12;
  std::vector<std::string> words;
  for (int v = 0; v < values; ++v) {
    std::tm time{};
    time.tm_mday = 1;
    if (weekday) time.tm_wday = v;
    if (half_day) time.tm_hour = 12 * v;
    if (!weekday && !half_day) time.tm_mon = v;
    words.push_back(written(format, time));
  }
  return words;
}

std::string alone_of(const std::string& plain, char c) {
  std::string alone = plain;
  switch (c) {
    case 'U': case 'W': case 'V': alone.back() = 'M'; return alone;
    case 'G': alone.back() = 'Y'; return alone;
    case 'g': alone.back() = 'y'; return alone;
    default: return "";
  }
}

std::tm alone_time(const std::string& alone, long long value) {
  std::tm time{};
  time.tm_mday = 1;
  if (alone.back() == 'M') time.tm_min = static_cast<int>(value);
  if (alone.back() == 'Y') time.tm_year = static_cast<int>(value - 1900);
  if (alone.back() == 'y') time.tm_year = static_cast<int>(value);
  return time;
}

}  // namespace strftime_forms
