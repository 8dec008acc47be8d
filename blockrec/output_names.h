// The names of blockrec's files, from NAME (-o, default capture.wav).
//
// Plain naming (NAME holds no strftime conversion and no --split is given)
// records into NAME as it is, replaced at the start as capture.wav always
// was. Timed naming (a conversion such as %Y-%m-%d/%H%M%S.wav, or --split)
// expands NAME in local time for each file at its first block and makes the
// folders it names. Either way a name is never taken twice in a run, and a
// timed name never replaces what is there: a file that follows another at
// the size limit, and a timed name that exists already (a restart in the
// same second, a clock set back, a name with no time in it), get the first
// free number before the extension: capture-1.wav, capture-2.wav, ...
// (free meaning neither NAME nor NAME.part exists).
#pragma once

#include <ctime>
#include <string>

class OutputNames {
 public:
  OutputNames(const char* pattern, bool split);

  // Whether files are named by time: in progress as NAME.part, dated.
  bool timed() const { return timed_; }

  // The name for a file begun at `start`; `after_another` for one that
  // follows another file of this run. Empty after a line on stderr when the
  // name cannot be made (too long) or a folder for it cannot be.
  std::string name_for(std::time_t start, bool after_another) const;

 private:
  std::string pattern_;
  bool timed_;
};

// Whether `pattern` holds a strftime conversion ("%%" is none).
bool holds_conversion(const char* pattern);

// `name` with "-N" before its extension (capture.wav, 2: capture-2.wav).
std::string numbered(const std::string& name, int n);
