// What a timed name pattern (-o, with strftime conversions) can make, and
// where: the files found under its folders that it could have named, with
// or without a number before the extension (numbered()), finished (NAME) or in progress
// (NAME.part). Nothing else is ever taken for a recording of the pattern:
// not a file of another name, not one outside its folders.
//
// Each conversion stands for what it can expand to (%Y four digits, %H two,
// %j three, names of days and months anything but a slash), the rest of the
// pattern for itself.
#pragma once

#include <regex>
#include <string>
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

 private:
  std::regex regex_;
  std::string top_;         // the folder above every conversion ("." for none)
  std::string top_prefix_;  // how the pattern names it: "" for ".", "dir/" or "/"
  int depth_ = 0;    // folders between the top and a file
};

// `name` with the number `n` before its extension, in three digits
// (capture.wav, 2: capture_002.wav): in C collation, as `ls` lists them, a
// name comes before its numbered ones, and those in their order, up to 999,
// and all before the next name (090504.wav, 090504_001.wav, 090505.wav).
std::string numbered(const std::string& name, int n);
