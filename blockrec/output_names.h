// The names of blockrec's files, from NAME (-o, default capture.wav).
//
// Plain naming (NAME holds no strftime conversion and no --split is given)
// records into NAME as it is, replaced at the start as capture.wav always
// was. Timed naming (a conversion such as %Y-%m-%d/%H%M%S.wav, or --split)
// expands NAME in local time for each file at its first block and makes the
// folders it names. Either way a name is never taken twice in a run, and a
// timed name never replaces what is there: a file that follows another at
// the size limit, and a timed name that exists already (a restart in the
// same second, a clock set back, a name with no time in it, another
// recorder's file), get the first free number before the extension:
// capture_001.wav, capture_002.wav, ... (name_pattern.h; free meaning neither NAME nor
// NAME.part exists, and, for a file in progress, that no other recorder
// makes NAME.part first).
#pragma once

#include <ctime>
#include <string>

#include "name_pattern.h"
#include "status.h"

class OutputNames {
 public:
  OutputNames(const char* pattern, bool split);

  // Whether files are named by time: in progress as NAME.part, dated.
  bool timed() const { return timed_; }
  // The names the pattern can make.
  const NamePattern& pattern() const { return matcher_; }

  // The name for a file begun at `start`, before any number: the pattern
  // expanded (timed naming) or the pattern itself, with its folders made.
  Status expand(std::time_t start, std::string& name) const;

  // Why no file could take the pattern's names, seen before anything is
  // opened: a name that is empty once expanded, ends in '/', holds a
  // control character, or is too long for a file (with ".part" and a
  // number after it, where those may come).
  Status check() const;

 private:
  Status expanded(std::time_t start, std::string& name) const;

  std::string pattern_;
  bool timed_;
  NamePattern matcher_;
};

// Whether `pattern` holds a strftime conversion ("%%" is none).
bool holds_conversion(const char* pattern);

// Whether a file of `name` is there already, finished or in progress.
bool name_taken(const std::string& name);

// `name` as it may be shown on a line of its own: control characters as
// C escapes (\n, \x1b).
std::string shown_name(const std::string& name);
