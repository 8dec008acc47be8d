#include "exposition.h"

#include <chrono>
#include <cmath>
#include <sstream>

#include "child_process.h"

double Exposition::value(const std::string& sample) const {
  const auto at = samples.find(sample);
  return at == samples.end() ? std::nan("") : std::stod(at->second);
}

Exposition read_exposition(const std::string& text, const std::string& board) {
  Exposition e;
  std::istringstream lines(text);
  const std::string board_label = "board=\"" + board + "\"";
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, name, rest;
    words >> first;
    if (first == "#") {
      std::string kind;
      words >> kind >> name;
      std::getline(words, rest);
      if (kind == "HELP" && !rest.empty()) e.helped.insert(name);
      if (kind == "TYPE") e.types[name] = rest.substr(1);
      continue;
    }
    const auto brace = first.find('{');
    name = first.substr(0, brace);
    if (!e.types.count(name) || !e.helped.count(name)) e.faults.push_back("no HELP and TYPE before " + line);
    if (first.find(board_label) == std::string::npos) e.faults.push_back("no board label: " + line);
    std::string labels = brace == std::string::npos ? "" : first.substr(brace);
    if (const auto b = labels.find(board_label); b != std::string::npos) {
      labels.erase(b, board_label.size() + (labels[b + board_label.size()] == ',' ? 1 : 0));
    }
    if (labels == "{}") labels.clear();
    std::string value;
    words >> value;
    if (!e.samples.emplace(name + labels, value).second) e.faults.push_back("a second sample: " + line);
  }
  return e;
}

std::string families_of(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const bool comment = line.starts_with("# HELP ") || line.starts_with("# TYPE ");
    if (line.starts_with(prefix) || (comment && line.compare(7, prefix.size(), prefix) == 0)) kept += line + "\n";
  }
  return kept;
}

std::string promtool_faults(const std::string& path) {
  const std::string promtool = find_program("promtool");
  if (promtool.empty()) return {};
  Launch launch;
  launch.args = {"/bin/sh", "-c", "\"$0\" check metrics < \"$1\" 2>&1", promtool, path};
  ChildProcess check(launch);
  const auto status = check.wait(std::chrono::seconds(20));
  const std::string said(check.out().begin(), check.out().end());
  if (!status || !status->exited || status->code != 0) return "promtool: " + said;
  return {};
}
