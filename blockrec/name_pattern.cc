#include "name_pattern.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>

#include "name_time.h"
#include "path_parts.h"
#include "strftime_conversions.h"

// What the conversions write, and the time their values say.
using namespace strftime_forms;
using namespace name_time;

namespace {

// `c` in upper case, as the current locale has it.
char to_upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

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
    const std::string format(part.substr(i, j + 1 - i));
    add_conversion(upper ? "%^" + format.substr(1) : format, locale_formats);
    i = j;
  }
}

// A conversion (`format`, as strftime takes it): the pieces of what it stands
// for, or a piece of its own. One that stands for others takes of its flags
// only ^, which puts all it writes in upper case, and a width, which pads
// what it writes to that length, as strftime has it.
void NamePattern::add_conversion(const std::string& format, int locale_formats) {
  const char c = format.back();
  const std::string plain = without_modifiers(format);
  if (plain != format && !unmodified(format, plain)) return add_piece(Piece(Piece::Kind::free, format, c, true));
  if (const std::optional<std::string> form = form_of(c, locale_formats)) {
    add_padding(plain, length_written(*form));
    return add_pieces(*form, locale_formats - 1, plain.find('^') != std::string::npos);
  }
  add_piece(conversion_piece(format, plain));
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

// The piece that reads what `format` (`plain` without its modifier) writes.
NamePattern::Piece NamePattern::conversion_piece(const std::string& format, const std::string& plain) {
  const char c = format.back();
  const bool bare = plain.size() == 2;
  Piece piece(Piece::Kind::free, format, c, !bare);
  if (std::string_view("aAbBhpP").find(c) != std::string_view::npos) {
    piece.kind = Piece::Kind::word;
    piece.words = words_of(format, c);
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
