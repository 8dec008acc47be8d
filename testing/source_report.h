// What blocksource says of its source as it ends ("Source: buffer 91 to 104
// ms (mean 98 ms), 0 underruns, 0 overruns, 0 missed cycles, 0 late cycles,
// 0 rate jumps"), read back by the tests and the benchmark.
#pragma once

#include <optional>
#include <regex>
#include <string>

struct SourceReport {
  double least_ms = 0, most_ms = 0, mean_ms = 0;
  unsigned long long underruns = 0, overruns = 0;
  unsigned long long missed_cycles = 0, late_cycles = 0, rate_jumps = 0;
};

// The report in a program's stderr `err`; none when it holds none.
inline std::optional<SourceReport> source_report(const std::string& err) {
  static const std::regex line(
      R"(Source: buffer (\d+) to (\d+) ms \(mean (\d+) ms\), (\d+) underruns, (\d+) overruns, (\d+) missed cycles, )"
      R"((\d+) late cycles, (\d+) rate jumps)");
  std::smatch m;
  if (!std::regex_search(err, m, line)) return std::nullopt;
  return SourceReport{std::stod(m[1]),    std::stod(m[2]),    std::stod(m[3]),    std::stoull(m[4]), std::stoull(m[5]),
                      std::stoull(m[6]), std::stoull(m[7]), std::stoull(m[8])};
}
