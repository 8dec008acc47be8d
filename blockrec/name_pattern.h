// What a timed name pattern (-o, with strftime conversions) can make, and
// where: the files found under its folders that it could have named, with
// or without a number before the extension (as numbered() writes one),
// finished (NAME) or in progress (NAME.part). Nothing else is ever taken for
// a recording of the pattern: not a file of another name, not one outside
// its folders, and not one whose name the pattern makes at no real time (a
// month 13, an hour 25, a 29 February of a common year).
//
// A name is read with the pattern, piece by piece, not merely compared with
// it: the pattern's own text stands for itself, and each conversion reads
// the value it writes, within its range (%m a month from 01 to 12, %a a
// weekday's name as strftime writes it in the current locale, %s a count of
// seconds), with its GNU flags and width as strftime has them. The time
// those values say together must then be one that is, and each conversion
// must say of it what it read: a date must exist, and a weekday, a day of
// the year, a week number or an ISO year beside a known date must be that
// date's. The date is known from a year with a month and a day, or with a
// day of the year, or from %s (in local time, as names are made); without
// one, what depends on it is held to its range and shape only, and a day
// to what its month has in a leap year. %z and %Z are held to their shape.
// The locale's own formats (%c, %x, %X, %r) stand for the formats the
// locale gives them. A conversion of a kind not known here, or one whose E
// or O modifier changes what it writes in the current locale, stands for
// anything but a slash.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class NamePattern {
 public:
  explicit NamePattern(const std::string& pattern);

  // Whether the pattern could have named `path` (as it names files:
  // relative to the working folder, or absolute), or `path` less ".part".
  bool matches(const std::string& path) const;

  // The files the pattern's folders hold that it could have named, in name
  // order, those in progress among them.
  std::vector<std::string> files() const;

  // The folder above every conversion, as the pattern names it ("." for
  // none): the pattern's own, which is never removed.
  const std::string& top() const { return top_; }
  // How the names the pattern makes spell its top folder: "" for the
  // working folder, "dir/" or "/".
  const std::string& top_prefix() const { return top_prefix_; }
  // How many folders lie between the top one and a file.
  int depth() const { return depth_; }

 private:
  // One piece of the pattern, as names are read with it.
  struct Piece {
    enum class Kind {
      text,     // the pattern's own text: itself
      number,   // where numbered() puts a number, if it puts one
      digits,   // a conversion that writes a number: %Y, %m, %s, ...
      word,     // one that writes a name: %a, %B, %p, ...; one of `words`
      offset,   // %z: a sign and digits
      zone,     // %Z: letters, digits and signs
      free,     // anything but a slash
      padding,  // `shortest` to `longest` of the character `text` holds
    };
    explicit Piece(Kind k, std::string t = "", char c = 0, bool p = false)
        : kind(k), text(std::move(t)), conversion(c), padded(p) {}

    Kind kind;
    std::string text;          // text: itself; a conversion: as strftime takes it ("%-d")
    char conversion = 0;       // 'd'
    bool padded = false;       // with flags or a width of its own
    bool needs_date = false;   // a week number or an ISO year: said by a date, saying none
    std::size_t shortest = 0;  // digits: how long its text can be, and the values it can have
    std::size_t longest = 0;
    long long least = 0;
    long long most = 0;
    std::string alone;               // padded and needing a date: one of its shape that needs none
    std::vector<std::string> words;  // word: what it writes, by its value
  };
  class Reading;

  void add_pieces(std::string_view part, int locale_formats, bool upper);
  void add_conversion(const std::string& format, int locale_formats);
  void add_text(std::string_view text, bool upper = false);
  void add_padding(std::string_view plain, std::optional<std::size_t> length);
  void add_piece(Piece piece);
  static Piece conversion_piece(const std::string& format, const std::string& plain);

  std::vector<Piece> pieces_;
  std::string top_;         // the folder above every conversion ("." for none)
  std::string top_prefix_;  // how the pattern names it: "" for ".", "dir/" or "/"
  int depth_ = 0;           // folders between the top and a file
};

// `name` with the number `n` before its extension, in three digits
// (capture.wav, 2: capture_002.wav): in C collation, as `ls` lists them, a
// name comes before its numbered ones, and those in their order, up to 999,
// and all before the next name (090504.wav, 090504_001.wav, 090505.wav).
std::string numbered(const std::string& name, int n);
