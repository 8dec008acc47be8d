// The metrics file of --metrics=FILE, and how it is replaced: the text is
// written whole to a temporary file in FILE's folder, ".NAME.tmp" (a name
// that node_exporter's textfile collector, which reads *.prom only, passes
// over), and renamed over FILE, so that a reader sees the old file or the
// new one and never half of one. The temporary name is made afresh each
// time (O_EXCL, O_NOFOLLOW): what is found there, a killed run's leftover or
// a link planted there, is removed, never followed. After a failure the
// temporary file is removed too, so that none stays behind.
//
// FILE may name a folder that exists: the file is then PROGRAM-BOARD.prom
// in it (blockrec-ttyESP32_A.prom), BOARD the device's name without its
// folder, so that a service can give node_exporter's textfile folder as
// its one setting.
#pragma once

#include <string>

#include "status.h"

class MetricsFile {
 public:
  explicit MetricsFile(std::string path);

  const std::string& path() const { return path_; }
  const std::string& temporary_path() const { return temporary_; }

  // Replaces the file with `text`. The failed call and its errno when it
  // could not be.
  Status replace(const std::string& text) const;

 private:
  Status write_temporary(const std::string& text) const;

  std::string path_;
  std::string temporary_;
};

// The file that --metrics=`given` names for `program` on `device`: `given`
// itself, or PROGRAM-BOARD.prom in it when it is a folder.
std::string metrics_path(const std::string& given, const char* program, const char* device);
