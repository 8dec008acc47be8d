// A metrics file in Prometheus's text format as a collector reads it, and
// what Prometheus's own checker (promtool, of Debian's prometheus package)
// says of one.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Each sample by its name and labels ("serial_capture_peak_dbfs{channel=\"left\"}",
// the board's label left out once checked), and the families that have
// both HELP and TYPE. A sample given twice keeps its first value, as
// node_exporter does.
struct Exposition {
  std::map<std::string, std::string> samples;
  std::map<std::string, std::string> types;  // family: counter, gauge
  std::set<std::string> helped;
  std::vector<std::string> faults;  // what breaks the format's rules here

  // The sample's value; NaN when there is no such sample.
  double value(const std::string& sample) const;
};

Exposition read_exposition(const std::string& text, const std::string& board);

// The lines of `text` that are about the families whose names begin with
// `prefix`: their HELP, TYPE and samples.
std::string families_of(const std::string& text, const std::string& prefix);

// What promtool says of the metrics file `path`: empty when it passes, or
// when promtool is not installed here.
std::string promtool_faults(const std::string& path);
