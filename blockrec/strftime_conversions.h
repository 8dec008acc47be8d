// What strftime's conversions write, as a name pattern (name_pattern.h)
// reads them: how a conversion is spelt ('%', GNU flags, a width, an E or O
// modifier, its character), the values each one that writes a number can
// have and how many characters it writes, the current locale's words for
// the weekdays, the months and the two halves of the day, the formats that
// %c, %x, %X and %r stand for in it, what the conversions that stand for
// others stand for, and what a width pads with. What the locale has a say
// in is asked of the C library: strftime writes the words, and the lengths
// for times chosen to show them, and nl_langinfo gives the formats.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strftime_forms {

// Whether `c` is a digit, 0 to 9, whatever the locale.
bool is_digit(char c);

// Where the conversion that begins at `at` (a '%') ends: at its
// conversion character, after its GNU flags, width and modifier, if any;
// at the size of `text` when it is cut short.
std::size_t conversion_end(std::string_view text, std::size_t at);

// A conversion that writes a number: how many characters it writes without
// flags or a width (0: as many as the number has), the values it can have
// (years of four digits), and whether it needs a date to be said (and says
// nothing of it).
struct Numeric {
  char conversion;
  std::size_t length;
  long long least;
  long long most;
  bool needs_date = false;
};
// The conversion `c` as one that writes a number; none for another.
const Numeric* numeric(char c);
// The most characters a count of seconds takes: a sign and 19 digits.
inline constexpr std::size_t kSecondsLength = 20;

// Whether conversion `c` without flags or a width writes `text` for
// `value`: its digits, after zeros up to `length` (spaces for %e, %k and %l).
bool bare_text(std::string_view text, long long value, char c, std::size_t length);

// The value conversion `c` writes for `time`, one that needs no more than
// the time's own fields to say it (neither a week nor a count of seconds).
long long value_of(char c, const std::tm& time);

// What strftime writes for `time` with `format`, as long as a path can be.
std::string written(const std::string& format, const std::tm& time);
// Whether strftime writes `text` for `time` with `format`.
bool writes(const std::string& format, const std::tm& time, std::string_view text);

// The width a conversion (without its modifier) gives itself; 0 for none.
std::size_t width_of(std::string_view plain);
// What a width pads a text with: zeros when the last of the flags _, - and
// 0 is 0, or else spaces.
char padding_of(std::string_view plain);

// `format` without its E or O modifier.
std::string without_modifiers(const std::string& format);
// Whether `format` writes what `plain` (the same without its modifier) does in
// the current locale: so it does in the C locale, which has no eras and no
// digits of its own.
bool unmodified(const std::string& format, const std::string& plain);

// Times to try what a conversion writes with: four years of them, from
// 2000, a month and some hours apart.
std::vector<std::tm> sample_times();
// How long what `pattern` writes always is; none when that varies.
std::optional<std::size_t> length_written(const std::string& pattern);

// What a conversion that stands for a text or for other conversions stands
// for, as a pattern; none for one that does not, or for one of the locale's
// formats when `locale_formats` (how deep they may still be taken apart) is
// spent.
std::optional<std::string> form_of(char c, int locale_formats);

// What a conversion that writes a name (`format`, of kind `c`) writes for
// each of its values: the weekdays from Sunday, the months from January,
// the morning and the afternoon.
std::vector<std::string> words_of(const std::string& format, char c);

// A conversion that needs a date (a week number, an ISO year) as one of
// the same shape that needs none, for when no date is known: the week as a
// minute, the ISO year as a year.
std::string alone_of(const std::string& plain, char c);
// The time for which `alone` (alone_of()) writes `value`.
std::tm alone_time(const std::string& alone, long long value);

}  // namespace strftime_forms
