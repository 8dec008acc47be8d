#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "observe.h"
#include "run.h"
#include "streams.h"

namespace {

struct ToolRun {
  const Case* of;
  std::uint64_t blocks;
  std::string log;
  std::unique_ptr<Subject> subject;
};

// Runs each case once over n and once over 2n blocks at the board's pace,
// with `wrapper(log)` in front of it.
std::vector<ToolRun> run_under_tool(const std::string& tool, const std::vector<Case>& cases, const Tools& tools,
                                    const TempDir& tmp, std::uint64_t n, Results& r,
                                    const std::function<std::vector<std::string>(const std::string&)>& wrapper,
                                    bool as_child) {
  std::vector<ToolRun> runs;
  for (const Case& c : cases) {
    for (std::uint64_t blocks : {n, 2 * n}) {
      const std::string name = tool + " " + c.name + " " + std::to_string(blocks);
      ToolRun run{&c, blocks, "", nullptr};
      const std::string dir = tmp.sub(folder_name(name));
      run.log = dir + "/" + tool + ".txt";
      StartOptions opt = c.options;
      opt.wrapper = wrapper(run.log);
      opt.runs_as_wrapper_child = as_child;
      opt.ready_timeout = milliseconds(60000);
      run.subject = start_subject(c.program, name, dir, tools, opt);
      runs.push_back(std::move(run));
    }
  }
  std::vector<Subject*> subjects;
  std::vector<std::uint64_t> counts;
  for (ToolRun& run : runs) {
    subjects.push_back(run.subject.get());
    counts.push_back(run.blocks);
  }
  send_paced(subjects, counts);
  finish_all(subjects);
  count_checked(r, subjects);
  return runs;
}

// The three programs the rows of the main table measure.
std::vector<Case> plain_cases() {
  return {{"blockpipe", Program::blockpipe, {}}, {"blockrec", Program::blockrec, {}}, {"cat", Program::cat, {}}};
}

// strace -c's table: "% time  seconds  usecs/call  calls  [errors]  syscall".
std::map<std::string, double> strace_counts(const std::string& text) {
  std::map<std::string, double> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    double percent = 0, secs = 0, usecs = 0, count = 0;
    if (!(fields >> percent >> secs >> usecs >> count)) continue;
    std::string last;
    for (std::string f; fields >> f;) last = f;
    if (!last.empty() && last != "total") calls[last] += count;
  }
  return calls;
}

std::optional<std::uint64_t> valgrind_allocs(const std::string& text) {
  const std::string key = "total heap usage: ";
  const auto at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::string digits;
  for (std::size_t i = at + key.size(); i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ','); ++i) {
    if (text[i] != ',') digits += text[i];
  }
  if (digits.empty()) return std::nullopt;
  return std::stoull(digits);
}

}  // namespace

std::vector<CallsPerBlock> calls_per_block(const std::vector<Case>& cases, const Tools& tools, const TempDir& tmp,
                                           std::uint64_t n, Results& r) {
  if (tools.strace.empty()) throw std::runtime_error("strace is not installed");
  const auto wrapper = [&](const std::string& log) {
    return std::vector<std::string>{tools.strace, "-f", "-c", "-o", log, "--"};
  };
  const auto runs = run_under_tool("strace", cases, tools, tmp, n, r, wrapper, true);
  std::vector<CallsPerBlock> all;
  for (std::size_t i = 0; i + 1 < runs.size(); i += 2) {
    const auto once = strace_counts(read_text(runs[i].log));
    const auto twice = strace_counts(read_text(runs[i + 1].log));
    if (twice.empty()) throw std::runtime_error("no strace table in " + runs[i + 1].log);
    CallsPerBlock per;
    double total = 0;
    for (const auto& [name, count] : twice) {
      const auto o = once.find(name);
      const double extra = count - (o == once.end() ? 0.0 : o->second);
      if (extra != 0) per[name] = extra / static_cast<double>(n);
      total += extra;
    }
    per[""] = total / static_cast<double>(n);
    all.push_back(per);
  }
  return all;
}

void measure_syscalls(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  const std::uint64_t n = set.strace_blocks;
  note("system calls per block, strace over " + std::to_string(n) + " blocks and over twice as many");
  const std::vector<Case> cases = plain_cases();
  const auto calls = calls_per_block(cases, tools, tmp, n, r);
  for (std::size_t i = 0; i < cases.size(); ++i) r.calls[cases[i].program] = calls[i];
}

void measure_allocations(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  if (tools.valgrind.empty()) throw std::runtime_error("valgrind is not installed");
  const std::uint64_t n = set.valgrind_blocks;
  note("heap allocations per block, valgrind over " + std::to_string(n) + " blocks and over twice as many");
  const auto wrapper = [&](const std::string& log) {
    return std::vector<std::string>{tools.valgrind, "--log-file=" + log};
  };
  const auto runs = run_under_tool("valgrind", plain_cases(), tools, tmp, n, r, wrapper, false);
  for (std::size_t i = 0; i + 1 < runs.size(); i += 2) {
    const auto once = valgrind_allocs(read_text(runs[i].log));
    const auto twice = valgrind_allocs(read_text(runs[i + 1].log));
    if (!once || !twice) throw std::runtime_error("no heap summary in " + runs[i].log);
    r.allocs[runs[i].of->program] = {
        (static_cast<double>(*twice) - static_cast<double>(*once)) / static_cast<double>(n), *once, *twice};
  }
}
