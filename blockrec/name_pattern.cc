#include "name_pattern.h"

#include <dirent.h>
#include <langinfo.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>

#include "path_parts.h"

namespace {

// The GNU flags a conversion may have before its width.
constexpr std::string_view kFlags = "_-0^#";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `c` in upper case, as the current locale has it.
char to_upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The conversions that write a number: how many characters they write
// without flags or a width (0: as many as the number has), the values they
// can have (years of four digits), and whether they need a date to be said
// (and say nothing of it).
struct Numeric {
  char conversion;
  std::size_t length;
  long long least;
  long long most;
  bool needs_date = false;
};
constexpr long long kAnyTime = std::numeric_limits<long long>::max();
constexpr Numeric kNumerics[] = {
    {'Y', 4, 1000, 9999},    {'C', 2, 10, 99},        {'y', 2, 0, 99},        {'m', 2, 1, 12},
    {'d', 2, 1, 31},         {'e', 2, 1, 31},         {'j', 3, 1, 366},       {'H', 2, 0, 23},
    {'k', 2, 0, 23},         {'I', 2, 1, 12},         {'l', 2, 1, 12},        {'M', 2, 0, 59},
    {'S', 2, 0, 60},         {'u', 1, 1, 7},          {'w', 1, 0, 6},         {'s', 0, -kAnyTime, kAnyTime},
    {'G', 4, 1000, 9999, true}, {'g', 2, 0, 99, true},   {'U', 2, 0, 53, true},  {'W', 2, 0, 53, true},
    {'V', 2, 1, 53, true},
};
// The most characters a count of seconds takes: a sign and 19 digits.
constexpr std::size_t kSecondsLength = 20;

const Numeric* numeric(char c) {
  for (const Numeric& n : kNumerics) {
    if (n.conversion == c) return &n;
  }
  return nullptr;
}

// Whether conversion `c` without flags or a width writes `text` for
// `value`: its digits, after zeros up to `length` (spaces for %e, %k and %l).
bool bare_text(std::string_view text, long long value, char c, std::size_t length) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  if (text.size() != std::max(n, length) || std::string_view(digits, n) != text.substr(text.size() - n)) return false;
  const char pad = c == 'e' || c == 'k' || c == 'l' ? ' ' : '0';
  return text.substr(0, text.size() - n).find_first_not_of(pad) == std::string_view::npos;
}

// The value conversion `c` writes for `time`, one that needs no more than
// the time's own fields to say it (neither a week nor a count of seconds).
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

// What strftime writes for `time` with `spec`, as long as a path can be.
std::string written(const std::string& spec, const std::tm& time) {
  char out[PATH_MAX];
  const std::size_t n = std::strftime(out, sizeof out, spec.c_str(), &time);
  return std::string(out, n);
}

// Whether strftime writes `text` for `time` with `spec`.
bool writes(const std::string& spec, const std::tm& time, std::string_view text) {
  char out[PATH_MAX];
  const std::size_t n = std::strftime(out, sizeof out, spec.c_str(), &time);
  return std::string_view(out, n) == text;
}

// The width a conversion (without its modifier) gives itself; 0 for none.
std::size_t width_of(std::string_view plain) {
  std::size_t width = 0;
  for (std::size_t i = plain.find_first_not_of(kFlags, 1); i < plain.size() && is_digit(plain[i]); ++i) {
    width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(plain[i] - '0'), PATH_MAX);
  }
  return width;
}

// `spec` without its E or O modifier.
std::string without_modifiers(const std::string& spec) {
  std::size_t at = spec.size() - 1;
  while (at > 1 && (spec[at - 1] == 'E' || spec[at - 1] == 'O')) --at;
  return spec.substr(0, at) + spec.back();
}

// Times to try what a conversion writes with: four years of them, from
// 2000, a month and some hours apart.
std::vector<std::tm> sample_times() {
  std::vector<std::tm> times(48);
  for (std::size_t k = 0; k < times.size(); ++k) {
    const auto sample = static_cast<std::time_t>(946'684'800 + k * 2'631'607);
    gmtime_r(&sample, &times[k]);
  }
  return times;
}

// Whether `spec` writes what `plain` (the same without its modifier) does in
// the current locale: so it does in the C locale, which has no eras and no
// digits of its own.
bool unmodified(const std::string& spec, const std::string& plain) {
  for (const std::tm& time : sample_times()) {
    if (written(spec, time) != written(plain, time)) return false;
  }
  return true;
}

// How long what `pattern` writes always is; none when that varies.
std::optional<std::size_t> length_written(const std::string& pattern) {
  std::optional<std::size_t> length;
  for (const std::tm& time : sample_times()) {
    const std::size_t n = written(pattern, time).size();
    if (length && *length != n) return std::nullopt;
    length = n;
  }
  return length;
}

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

// What a conversion that stands for a text or for other conversions stands
// for, as a pattern; none for one that does not, or for one of the locale's
// formats when `locale_formats` (how deep they may still be taken apart) is
// spent.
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

// What a width pads a text with: zeros when the last of the flags _, - and
// 0 is 0, or else spaces.
char padding_of(std::string_view plain) {
  const std::size_t last = plain.substr(0, plain.find_first_not_of(kFlags, 1)).find_last_of("_-0");
  return last != std::string_view::npos && plain[last] == '0' ? '0' : ' ';
}

// What a conversion that writes a name (`spec`, of kind `c`) writes for
// each of its values: the weekdays from Sunday, the months from January,
// the morning and the afternoon.
std::vector<std::string> words_of(const std::string& spec, char c) {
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
    words.push_back(written(spec, time));
  }
  return words;
}

// A conversion that needs a date (a week number, an ISO year) as one of
// the same shape that needs none, for when no date is known: the week as a
// minute, the ISO year as a year.
std::string alone_of(const std::string& plain, char c) {
  std::string alone = plain;
  switch (c) {
    case 'U': case 'W': case 'V': alone.back() = 'M'; return alone;
    case 'G': alone.back() = 'Y'; return alone;
    case 'g': alone.back() = 'y'; return alone;
    default: return "";
  }
}

// The time for which `alone` (alone_of()) writes `value`.
std::tm alone_time(const std::string& alone, long long value) {
  std::tm time{};
  time.tm_mday = 1;
  if (alone.back() == 'M') time.tm_min = static_cast<int>(value);
  if (alone.back() == 'Y') time.tm_year = static_cast<int>(value - 1900);
  if (alone.back() == 'y') time.tm_year = static_cast<int>(value);
  return time;
}

// The number `text` writes: padding spaces, a sign for a negative one,
// then digits; false for anything else.
bool number_in(std::string_view text, long long& value) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  const bool negative = text[i] == '-';
  if (negative) ++i;
  if (i == text.size() || text.size() - i > 18) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    v = v * 10 + (text[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// How many characters from the start of `text`, at most `most`, `allowed` takes.
std::size_t run_of(std::string_view text, std::size_t most, bool (*allowed)(char)) {
  std::size_t n = 0;
  while (n < most && n < text.size() && allowed(text[n])) ++n;
  return n;
}

bool in_number(char c) { return is_digit(c) || c == ' ' || c == '-'; }
bool in_offset(char c) { return is_digit(c) || c == ' ' || c == '+' || c == '-'; }
bool in_zone(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '-';
}
bool in_padded_zone(char c) { return in_zone(c) || c == ' '; }
bool in_folder_name(char c) { return c != '/'; }

// What the values read say of the time, each as far as it goes.
struct Said {
  std::optional<long long> year, century, year_in_century, month, day, day_of_year, hour, hour_of_12, minute,
      second, weekday, seconds;
  bool pm = false;
};

// What conversion `c` says, having read `value` (for a name, its place
// among the names of its kind). The week-based ones say nothing of their
// own: they are only checked against a date.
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

// The time `said` gives, as strftime takes it, and whether its date is
// known; false when there is no such time. A count of seconds gives all of
// it, in local time, as the names are made.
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

// Where the conversion that begins at `at` (a '%') ends: at its
// conversion character, after its GNU flags, width and modifier, if any;
// at the size of `text` when it is cut short.
std::size_t conversion_end(std::string_view text, std::size_t at) {
  std::size_t j = at + 1;
  while (j < text.size() && kFlags.find(text[j]) != std::string_view::npos) ++j;
  while (j < text.size() && is_digit(text[j])) ++j;
  if (j < text.size() && (text[j] == 'E' || text[j] == 'O')) ++j;
  return j;
}

// Whether the character at `at` is the pattern's own text, not part of a
// conversion.
bool own_text_at(std::string_view pattern, std::size_t at) {
  std::size_t i = 0;
  while (i < at) i = pattern[i] == '%' && i + 1 < pattern.size() ? conversion_end(pattern, i) + 1 : i + 1;
  return i == at;
}

// Where numbered() puts a number in the names the pattern makes (its size
// when at their end): before the extension of their last part, which is
// the pattern's own last dot there, but not its first character, when what
// follows it never writes a slash or another dot.
std::size_t extension_at(const std::string& pattern) {
  const auto slash = pattern.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  for (auto dot = pattern.rfind('.'); dot != std::string::npos && dot > base; dot = pattern.rfind('.', dot - 1)) {
    if (!own_text_at(pattern, dot)) continue;
    for (const std::tm& time : sample_times()) {
      if (written(pattern.substr(dot + 1), time).find_first_of("./") != std::string::npos) return pattern.size();
    }
    return dot;
  }
  return pattern.size();
}

// The files `depth` folders below `folder`, whose own names are `prefix`
// and the name ("" for the working folder, "/" for the top one).
void list_files(const std::string& folder, const std::string& prefix, int depth, std::vector<std::string>& found) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (depth > 0 && S_ISDIR(st.st_mode)) list_files(path, path + "/", depth - 1, found);
    if (depth == 0 && S_ISREG(st.st_mode)) found.push_back(path);
  }
  closedir(dir);
}

}  // namespace

// A name being read with the pattern: what each piece has read so far,
// tried in every way the pieces can share the name, until one reads it all
// and what was read holds together.
class NamePattern::Reading {
 public:
  explicit Reading(const std::vector<Piece>& pieces) : pieces_(pieces), read_(pieces.size()) {}

  bool reads(std::string_view name) { return from(0, name); }

 private:
  struct Read {
    std::string_view text;
    long long value = 0;
  };

  bool from(std::size_t i, std::string_view rest);
  bool then(std::size_t i, std::string_view rest, std::size_t length, long long value);
  bool digits_from(std::size_t i, std::string_view rest);
  bool words_from(std::size_t i, std::string_view rest);
  bool number_from(std::size_t i, std::string_view rest);
  bool any_length_from(std::size_t i, std::string_view rest, std::size_t longest, std::size_t shortest);
  bool holds_together() const;
  static bool says_again(const Piece& piece, const Read& read, const Said& said, const std::tm& time, bool dated);

  const std::vector<Piece>& pieces_;
  std::vector<Read> read_;  // by piece
};

// Whether the pieces from `i` on read all of `rest` (or all but ".part"),
// and all that was read then holds together.
bool NamePattern::Reading::from(std::size_t i, std::string_view rest) {
  if (i == pieces_.size()) return (rest.empty() || rest == kInProgress) && holds_together();
  const Piece& piece = pieces_[i];
  switch (piece.kind) {
    case Piece::Kind::text:
      return rest.starts_with(piece.text) && then(i, rest, piece.text.size(), 0);
    case Piece::Kind::number:
      return then(i, rest, 0, 0) || number_from(i, rest);
    case Piece::Kind::digits:
      return digits_from(i, rest);
    case Piece::Kind::word:
      return words_from(i, rest);
    case Piece::Kind::offset:
      if (piece.padded) return any_length_from(i, rest, run_of(rest, rest.size(), in_offset), 2);
      return rest.size() >= 5 && (rest[0] == '+' || rest[0] == '-') && run_of(rest.substr(1), 4, is_digit) == 4 &&
             then(i, rest, 5, 0);
    case Piece::Kind::zone:
      return any_length_from(i, rest, run_of(rest, rest.size(), piece.padded ? in_padded_zone : in_zone), 0);
    case Piece::Kind::free:
      return any_length_from(i, rest, run_of(rest, rest.size(), in_folder_name), 0);
    case Piece::Kind::padding:
      return any_length_from(i, rest, std::min({rest.find_first_not_of(piece.text[0]), piece.longest, rest.size()}),
                             piece.shortest);
  }
  return false;
}

// Piece `i` has read `length` characters of `rest`, saying `value`: whether
// the pieces after it read the rest.
bool NamePattern::Reading::then(std::size_t i, std::string_view rest, std::size_t length, long long value) {
  read_[i] = {rest.substr(0, length), value};
  return from(i + 1, rest.substr(length));
}

// A number within the conversion's range, as long as it can be written;
// without flags or a width, just as the conversion writes it.
bool NamePattern::Reading::digits_from(std::size_t i, std::string_view rest) {
  const Piece& piece = pieces_[i];
  for (std::size_t length = run_of(rest, piece.longest, in_number); length >= piece.shortest && length > 0; --length) {
    const std::string_view text = rest.substr(0, length);
    long long value = 0;
    if (number_in(text, value) && value >= piece.least && value <= piece.most &&
        (piece.padded || bare_text(text, value, piece.conversion, piece.shortest)) && then(i, rest, length, value)) {
      return true;
    }
  }
  return false;
}

// One of the names the conversion writes.
bool NamePattern::Reading::words_from(std::size_t i, std::string_view rest) {
  const std::vector<std::string>& words = pieces_[i].words;
  for (std::size_t v = 0; v < words.size(); ++v) {
    if (rest.starts_with(words[v]) && then(i, rest, words[v].size(), static_cast<long long>(v))) return true;
  }
  return false;
}

// "_" and a number as numbered() writes one: three digits or more, from 001
// on, with no zero before a fourth digit.
bool NamePattern::Reading::number_from(std::size_t i, std::string_view rest) {
  if (!rest.starts_with('_')) return false;
  for (std::size_t length = run_of(rest.substr(1), rest.size(), is_digit); length >= 3; --length) {
    const std::string_view number = rest.substr(1, length);
    const bool as_written = (length == 3 || number[0] != '0') && number.find_first_not_of('0') != number.npos;
    if (as_written && then(i, rest, 1 + length, 0)) return true;
  }
  return false;
}

// Any of the lengths from `longest` down to `shortest`.
bool NamePattern::Reading::any_length_from(std::size_t i, std::string_view rest, std::size_t longest,
                                           std::size_t shortest) {
  for (std::size_t length = longest; length >= shortest && length <= longest; --length) {
    if (then(i, rest, length, 0)) return true;
  }
  return false;
}

// Whether the values read say a time that is, and every conversion says
// of it what it read: a conversion with flags or a width, or one that needs
// a date, is written again for it, and must write the very text it read;
// any other gives its value. Without a date, one that needs it is held to
// its shape alone.
bool NamePattern::Reading::holds_together() const {
  Said said;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    if (pieces_[i].kind == Piece::Kind::digits || pieces_[i].kind == Piece::Kind::word) {
      tell(said, pieces_[i].conversion, read_[i].value);
    }
  }
  std::tm time{};
  bool dated = false;
  if (!settle(said, time, dated)) return false;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    if (!says_again(pieces_[i], read_[i], said, time, dated)) return false;
  }
  return true;
}

// Whether `piece`, having read `read`, says it again of the time settled.
bool NamePattern::Reading::says_again(const Piece& piece, const Read& read, const Said& said, const std::tm& time,
                                      bool dated) {
  if (piece.kind != Piece::Kind::digits && piece.kind != Piece::Kind::word) return true;
  if (piece.needs_date && !dated) {
    return !piece.padded || writes(piece.alone, alone_time(piece.alone, read.value), read.text);
  }
  if (piece.needs_date || (piece.padded && piece.kind == Piece::Kind::digits)) {
    return writes(piece.text, time, read.text);
  }
  return read.value == (piece.conversion == 's' ? *said.seconds : value_of(piece.conversion, time));
}

std::string numbered(const std::string& name, int n) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const auto at = has_extension ? dot : name.size();
  char number[16];
  std::snprintf(number, sizeof number, "_%03d", n);
  return name.substr(0, at) + number + name.substr(at);
}

NamePattern::NamePattern(const std::string& pattern) {
  // The locale's formats may hold one another (%c holding %r), once.
  constexpr int kLocaleFormats = 2;
  const std::size_t ext = extension_at(pattern);
  add_pieces(std::string_view(pattern).substr(0, ext), kLocaleFormats, false);
  pieces_.emplace_back(Piece::Kind::number);
  add_pieces(std::string_view(pattern).substr(ext), kLocaleFormats, false);
  // The folders above the first conversion are the pattern's own; below it,
  // as many as an expansion has.
  const auto first = pattern.find('%');
  const auto slash = pattern.rfind('/', first == std::string::npos ? pattern.size() : first);
  top_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  top_prefix_ = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::time_t sample = 0;
  std::tm local{};
  localtime_r(&sample, &local);
  const std::string sample_name = written(pattern, local);
  const std::size_t below = slash == std::string::npos ? 0 : top_.size() + 1;
  depth_ = static_cast<int>(std::count(sample_name.begin() + static_cast<long>(std::min(below, sample_name.size())),
                                       sample_name.end(), '/'));
}

// The pieces of `part` of the pattern; `locale_formats`, how deep the
// locale's formats may still be taken apart; `upper`, in upper case.
void NamePattern::add_pieces(std::string_view part, int locale_formats, bool upper) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%' || i + 1 == part.size()) {
      add_text(part.substr(i, 1), upper);
      continue;
    }
    const std::size_t j = conversion_end(part, i);
    if (j == part.size()) {  // cut short: strftime writes it as it is, to its width
      add_padding(part.substr(i), part.size() - i);
      return add_text(part.substr(i), upper);
    }
    const std::string spec(part.substr(i, j + 1 - i));
    add_conversion(upper ? "%^" + spec.substr(1) : spec, locale_formats);
    i = j;
  }
}

// A conversion (`spec`, as strftime takes it): the pieces of what it stands
// for, or a piece of its own. One that stands for others takes of its flags
// only ^, which puts all it writes in upper case, and a width, which pads
// what it writes to that length, as strftime has it.
void NamePattern::add_conversion(const std::string& spec, int locale_formats) {
  const char c = spec.back();
  const std::string plain = without_modifiers(spec);
  if (plain != spec && !unmodified(spec, plain)) return add_piece(Piece(Piece::Kind::free, spec, c, true));
  if (const std::optional<std::string> form = form_of(c, locale_formats)) {
    add_padding(plain, length_written(*form));
    return add_pieces(*form, locale_formats - 1, plain.find('^') != std::string::npos);
  }
  add_piece(conversion_piece(spec, plain));
}

// What the width of a conversion that stands for a text (`plain`, as long
// as `length` when that is always the same) pads it with.
void NamePattern::add_padding(std::string_view plain, std::optional<std::size_t> length) {
  const std::size_t width = width_of(plain);
  if (width == 0) return;
  Piece padding(Piece::Kind::padding, std::string(1, padding_of(plain)));
  padding.shortest = length ? width - std::min(width, *length) : 0;
  padding.longest = length ? padding.shortest : width;
  add_piece(std::move(padding));
}

// The piece that reads what `spec` (`plain` without its modifier) writes.
NamePattern::Piece NamePattern::conversion_piece(const std::string& spec, const std::string& plain) {
  const char c = spec.back();
  const bool bare = plain.size() == 2;
  Piece piece(Piece::Kind::free, spec, c, !bare);
  if (std::string_view("aAbBhpP").find(c) != std::string_view::npos) {
    piece.kind = Piece::Kind::word;
    piece.words = words_of(spec, c);
  } else if (c == 'z' || c == 'Z') {
    piece.kind = c == 'z' ? Piece::Kind::offset : Piece::Kind::zone;
  } else if (const Numeric* n = numeric(c)) {
    const std::size_t length = n->length == 0 ? kSecondsLength : n->length;
    const std::size_t width = width_of(plain);
    piece.kind = Piece::Kind::digits;
    piece.needs_date = n->needs_date;
    piece.shortest = bare && n->length != 0 ? length : 1;
    piece.longest = std::max(length, width);
    piece.least = n->least;
    piece.most = n->most;
    if (piece.needs_date && piece.padded) piece.alone = alone_of(plain, c);
  }
  return piece;
}

// Anything but a slash after anything but a slash is the one piece.
void NamePattern::add_piece(Piece piece) {
  const bool free = piece.kind == Piece::Kind::free;
  if (!free || pieces_.empty() || pieces_.back().kind != Piece::Kind::free) pieces_.push_back(std::move(piece));
}

void NamePattern::add_text(std::string_view text, bool upper) {
  std::string own(text);
  if (upper) std::transform(own.begin(), own.end(), own.begin(), [](char c) { return to_upper(c); });
  if (!pieces_.empty() && pieces_.back().kind == Piece::Kind::text) {
    pieces_.back().text += own;
  } else {
    pieces_.emplace_back(Piece::Kind::text, std::move(own));
  }
}

bool NamePattern::matches(const std::string& path) const { return Reading(pieces_).reads(path); }

std::vector<std::string> NamePattern::files() const {
  std::vector<std::string> found;
  list_files(top_, top_prefix_, depth_, found);
  Reading reading(pieces_);
  std::erase_if(found, [&reading](const std::string& path) { return !reading.reads(path); });
  std::sort(found.begin(), found.end());
  return found;
}
