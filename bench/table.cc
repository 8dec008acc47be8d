#include "table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// 123456.7 -> "123,457"
std::string grouped(double v) {
  const std::string digits = fmt("%.0f", v);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::size_t left = digits.size() - i;  // digits from here to the end
    if (i > 0 && left % 3 == 0 && std::isdigit(static_cast<unsigned char>(digits[i - 1]))) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string verdict(bool pass) { return pass ? "PASS" : "MISS"; }

// Prints a Markdown table on stdout, its columns as wide as their widest cell.
void print_markdown(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& body) {
  std::vector<std::size_t> width(head.size());
  for (std::size_t i = 0; i < head.size(); ++i) width[i] = head[i].size();
  for (const auto& c : body) {
    for (std::size_t i = 0; i < c.size(); ++i) width[i] = std::max(width[i], c[i].size());
  }
  auto line = [&](const std::vector<std::string>& c) {
    std::string s = "|";
    for (std::size_t i = 0; i < c.size(); ++i) s += " " + c[i] + std::string(width[i] - c[i].size(), ' ') + " |";
    std::puts(s.c_str());
  };
  line(head);
  std::vector<std::string> rule;
  for (std::size_t w : width) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& c : body) line(c);
}

// "2.10: ppoll 1.01, read 1.00, write 0.02, others 0.07": the most frequent
// first; those under 0.005 a block together.
std::string calls_by_kind(const CallsPerBlock& calls) {
  std::vector<std::pair<double, std::string>> kinds;
  double others = 0;
  for (const auto& [name, v] : calls) {
    if (name.empty()) continue;
    if (v >= 0.005) {
      kinds.push_back({v, name});
    } else {
      others += v;
    }
  }
  std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string text = fmt("%.2f", calls.count("") ? calls.at("") : 0.0);
  for (std::size_t i = 0; i < kinds.size(); ++i) text += (i == 0 ? ": " : ", ") + kinds[i].second + fmt(" %.2f", kinds[i].first);
  if (others > 0) text += fmt(", others %.3f", others);
  return text;
}

std::string split_start_text(const SplitCost& c) {
  return fmt("%.0f ms of CPU", c.limited.start_ms) + fmt(" (without a limit: %.0f ms)", c.unlimited.start_ms);
}

// A split's cost with the limit, beyond the same without one.
std::optional<double> split_extra_ms(const SplitCost& c) {
  if (c.limited.splits <= 0 || c.unlimited.splits <= 0) return std::nullopt;
  return c.limited.window_ms / c.limited.splits - c.unlimited.window_ms / c.unlimited.splits;
}

std::string split_text(const SplitCost& c, double extra) {
  auto share = [](const SplitCost::Run& run) { return 100.0 * run.window_ms / 1000.0 / run.window_s; };
  return fmt("%.2f ms per split beyond the same without a limit", extra) + " (" + std::to_string(c.limited.splits) +
         fmt(" splits, %.1f%% of a core", share(c.limited)) + fmt("; without a limit %.1f%%)", share(c.unlimited));
}

}  // namespace

std::vector<Row> rows_of(const Results& r) {
  std::vector<Row> rows;
  const std::string na = "n/a";
  auto has = [](const auto& m, Program p) { return m.find(p) != m.end(); };

  for (Program p : {Program::blockpipe, Program::blockrec}) {
    Row row{"Flood throughput", name_of(p), na, na, ">= 0.45x cat", na};
    if (has(r.flood, Program::cat)) {
      const double c = r.flood.at(Program::cat);
      row.cat = grouped(c) + " blocks/s (" + fmt("%.0f", c * kBlockSize / kLineBytesPerSecond) + "x line rate)";
      if (has(r.flood, p)) {
        const double v = r.flood.at(p);
        row.figure = grouped(v) + " blocks/s (" + fmt("%.0f", v * kBlockSize / kLineBytesPerSecond) + "x line rate)";
        row.result = fmt("%.2fx cat ", v / c) + verdict(v >= 0.45 * c);
      }
    }
    rows.push_back(row);
  }
  for (Program p : {Program::blockpipe, Program::blockrec}) {
    Row row{"CPU at real pace", name_of(p), na, na, "<= 1.1x cat", na};
    if (has(r.pace_cpu, Program::cat)) {
      const double c = r.pace_cpu.at(Program::cat);
      auto text = [&](Program q) {
        return fmt("%.2f ms per s of audio", r.pace_cpu.at(q)) +
               fmt(" (%.1f after start-up)", r.pace_cpu_after_start.at(q));
      };
      row.cat = text(Program::cat);
      if (has(r.pace_cpu, p)) {
        const double v = r.pace_cpu.at(p);
        row.figure = text(p);
        row.result = fmt("%.2fx cat ", v / c) + verdict(v <= 1.1 * c);
      }
    }
    rows.push_back(row);
  }
  {
    // The same blockrec, beside the one above, with its stderr on a terminal.
    Row row{"CPU at real pace, status line drawn", "blockrec", na, na, "<= 1.1x without", na};
    if (r.pace_cpu_status_line && has(r.pace_cpu, Program::blockrec)) {
      const auto [v, after] = *r.pace_cpu_status_line;
      const double without = r.pace_cpu.at(Program::blockrec);
      row.figure = fmt("%.2f ms per s of audio", v) + fmt(" (%.1f after start-up)", after);
      row.cat = fmt("without: %.2f ms per s", without);
      row.result = fmt("%.2fx without ", v / without) + verdict(v <= 1.1 * without);
    }
    rows.push_back(row);
  }
  {
    // The same blockrec, beside the one above, recording FLAC.
    Row row{"CPU at real pace, recording FLAC", "blockrec", na, na, "<= 1.5x WAV", na};
    if (r.pace_cpu_flac && has(r.pace_cpu, Program::blockrec) && has(r.pace_cpu, Program::cat)) {
      const auto [v, after] = *r.pace_cpu_flac;
      const double wav = r.pace_cpu.at(Program::blockrec);
      row.figure = fmt("%.2f ms per s of audio", v) + fmt(" (%.1f after start-up)", after);
      row.cat = fmt("%.2fx cat; WAV: ", v / r.pace_cpu.at(Program::cat)) + fmt("%.2f ms per s", wav);
      row.result = fmt("%.2fx WAV ", v / wav) + verdict(v <= 1.5 * wav);
    }
    rows.push_back(row);
  }
  {
    // The same blockrec, beside the one above, keeping a metrics file.
    Row row{"CPU at real pace, writing --metrics", "blockrec", na, na, "<= without + 0.05 ms per s", na};
    if (r.pace_cpu_metrics && has(r.pace_cpu, Program::blockrec)) {
      const auto [v, after] = *r.pace_cpu_metrics;
      const double without = r.pace_cpu.at(Program::blockrec);
      row.figure = fmt("%.2f ms per s of audio", v) + fmt(" (%.1f after start-up)", after);
      row.cat = fmt("without: %.2f ms per s", without);
      row.result = fmt("%+.3f ms per s ", v - without) + verdict(v <= without + 0.05);
    }
    rows.push_back(row);
  }
  {
    Row row{"Block latency at real pace", "blockpipe", na, na, "p50 <= cat's + 20 us", na};
    auto text = [](const Percentiles& q) { return fmt("p50 %.0f us", q.p50) + fmt(", p99 %.0f us", q.p99); };
    if (has(r.latency, Program::cat)) row.cat = text(r.latency.at(Program::cat));
    if (has(r.latency, Program::blockpipe)) row.figure = text(r.latency.at(Program::blockpipe));
    if (has(r.latency, Program::cat) && has(r.latency, Program::blockpipe)) {
      const double d = r.latency.at(Program::blockpipe).p50 - r.latency.at(Program::cat).p50;
      row.result = fmt("%+.0f us ", d) + verdict(d <= 20.0);
    }
    rows.push_back(row);
  }
  for (Program p : {Program::blockpipe, Program::blockrec}) {
    const bool pipe = p == Program::blockpipe;
    Row row{"Syscalls per block", name_of(p), na, na, pipe ? "2" : "<= 2.2", na};
    auto text = [](const CallsPerBlock& c) {
      std::string s = fmt("%.2f", c.at(""));
      std::string parts;
      for (const auto& [name, v] : c) {
        if (name.empty()) continue;
        parts += (parts.empty() ? "" : ", ") + name + fmt(" %.2f", v);
      }
      return parts.empty() ? s : s + " (" + parts + ")";
    };
    if (has(r.calls, Program::cat)) row.cat = text(r.calls.at(Program::cat));
    if (has(r.calls, p)) {
      const double v = r.calls.at(p).at("");
      row.figure = text(r.calls.at(p));
      row.result = verdict(pipe ? v < 2.005 : v <= 2.2);
    }
    rows.push_back(row);
  }
  for (Program p : {Program::blockpipe, Program::blockrec}) {
    Row row{"Heap allocations per block", name_of(p), na, na, "0", na};
    auto text = [](const AllocRun& a) {
      return fmt("%.2f", a.per_block) + " (" + std::to_string(a.at_n) + " allocs over N, " +
             std::to_string(a.at_2n) + " over 2N)";
    };
    if (has(r.allocs, Program::cat)) row.cat = text(r.allocs.at(Program::cat));
    if (has(r.allocs, p)) {
      row.figure = text(r.allocs.at(p));
      row.result = verdict(r.allocs.at(p).per_block == 0.0);
    }
    rows.push_back(row);
  }
  // 514 bytes arrive every 8 ms; the queue holds at most kQueueFull.
  auto backlog_text = [](std::size_t bytes) {
    return std::to_string(bytes) + (bytes >= kQueueFull ? " bytes (full: a board would be held back)"
                                                        : fmt(" bytes (%.0f ms of audio)",
                                                              static_cast<double>(bytes) / kBlockSize * 8.0));
  };
  const std::string not_full = "< " + std::to_string(kQueueFull) + " bytes";
  for (Program p : {Program::blockpipe, Program::blockrec}) {
    Row row{"Deepest input backlog at real pace", name_of(p), na, na, not_full, na};
    if (has(r.backlog, Program::cat)) row.cat = backlog_text(r.backlog.at(Program::cat));
    if (has(r.backlog, p)) {
      row.figure = backlog_text(r.backlog.at(p));
      row.result = verdict(r.backlog.at(p) < kQueueFull);
    }
    rows.push_back(row);
  }
  for (const auto& [what, backlog] : {std::pair{"Deepest input backlog, fdatasync 300 ms slower", r.slow_disk_backlog},
                                      std::pair{"The same, a new file every second (--split 1s)", r.split_backlog}}) {
    Row row{what, "blockrec", na, "-", not_full, na};
    if (backlog) {
      row.figure = backlog_text(*backlog);
      row.result = verdict(*backlog < kQueueFull);
    }
    rows.push_back(row);
  }
  auto idle_row = [&](const std::string& what, const char* program, const std::optional<Results::Idle>& v) {
    Row row{what, program, na, "-", "< 0.1 ms per s", na};
    if (v) {
      row.figure = fmt("%.4f ms per s", v->ms_per_s) + " (" + std::to_string(v->retries) +
                   (v->retries == 1 ? " retry" : " retries");
      if (v->retries > 0) {
        row.figure += fmt(", %.0f us CPU each", v->cpu_ms * 1000.0 / v->retries);
      }
      row.figure += ")";
      row.result = verdict(v->ms_per_s < 0.1);
    }
    rows.push_back(row);
  };
  idle_row("CPU, device absent from the start", "blockpipe", r.idle_absent_pipe);
  idle_row("CPU, device unplugged while running", "blockpipe", r.idle_unplugged_pipe);
  idle_row("CPU, device unplugged while recording", "blockrec", r.idle_unplugged_rec);
  // Silent, a program wakes for nothing; drawing its status line, once a second.
  auto silent_row = [&](const std::string& what, const char* program, const std::optional<Results::Idle>& v,
                        double most) {
    Row row{what, program, na, "-", fmt("< %.1f ms per s", most), na};
    if (v) {
      row.figure = fmt("%.4f ms per s", v->ms_per_s);
      row.result = verdict(v->ms_per_s < most);
    }
    rows.push_back(row);
  };
  silent_row("CPU, board connected and silent", "blockpipe", r.idle_silent_pipe, 0.1);
  silent_row("CPU, board connected and silent", "blockrec", r.idle_silent_rec, 0.1);
  silent_row("CPU, board silent, status line drawn", "blockrec", r.idle_silent_rec_drawn, 0.5);
  for (Program p : {Program::blockpipe, Program::blockrec}) {
    Row row{"Reconnect delay after a replug", name_of(p), na, "-", "p50 < 100 ms", na};
    if (has(r.reconnect_ms, p) && !r.reconnect_ms.at(p).empty()) {
      const std::vector<double>& ms = r.reconnect_ms.at(p);
      const double p50 = ms[(ms.size() - 1) / 2];
      row.figure = fmt("p50 %.1f ms", p50) + fmt(", most %.1f ms", ms.back()) + " over " +
                   std::to_string(ms.size()) + " replugs";
      row.result = verdict(p50 < 100.0);
    }
    rows.push_back(row);
  }
  for (long ppm : {-1000L, 0L, 1000L}) {
    const std::string offset = ppm == 0 ? "the server's clock" : fmt("%+.0f ppm", static_cast<double>(ppm));
    const double target = r.source_target_ms;
    Row row{"Source buffer after settling, board at " + offset, "blocksource", na,
            r.source_target + ", target " + fmt("%.0f ms", target),
            fmt("within %.0f", target - 20) + fmt("-%.0f ms, no underrun or overrun", target + 20), na};
    if (const auto it = r.source_buffer.find(ppm); it != r.source_buffer.end()) {
      const SourceReport& b = it->second;
      row.figure = fmt("%.0f", b.least_ms) + fmt(" to %.0f ms", b.most_ms) + fmt(" (mean %.0f)", b.mean_ms) +
                   ", " + std::to_string(b.underruns) + " underruns, " + std::to_string(b.overruns) + " overruns";
      if (const auto late = r.source_sent_late_ms.find(ppm); late != r.source_sent_late_ms.end()) {
        row.figure += fmt("; blocks sent up to %.0f ms late", late->second);
      }
      row.result = verdict(b.least_ms >= target - 20 && b.most_ms <= target + 20 && b.underruns == 0 &&
                           b.overruns == 0);
    }
    rows.push_back(row);
  }
  {
    const std::string many = r.split_cost ? grouped(static_cast<double>(r.split_cost->recordings)) : na;
    Row start{"Start with " + many + " recordings in the folder, --max-use", "blockrec", na, "-", "-", "-"};
    Row split{"A split (--split 1s) with " + many + " recordings, --max-use", "blockrec", na, "-",
              "<= 1 ms per split", na};
    if (r.split_cost) {
      start.figure = split_start_text(*r.split_cost);
      if (const auto extra = split_extra_ms(*r.split_cost)) {
        split.figure = split_text(*r.split_cost, *extra);
        split.result = verdict(*extra <= 1.0);
      }
    }
    rows.push_back(start);
    rows.push_back(split);
  }
  {
    Row row{"CPU at real pace, recording and offering a source", "blocksource", na, na, "<= 3x blockrec alone", na};
    if (r.source_cpu) {
      const auto [source, alone] = *r.source_cpu;
      row.figure = fmt("%.2f ms per s of audio", source);
      row.cat = fmt("blockrec alone: %.2f ms per s", alone);
      row.result = fmt("%.2fx blockrec ", source / alone) + verdict(source <= 3 * alone);
    }
    rows.push_back(row);
  }
  // The latency of each source that sends tones: its target, a cycle of
  // the graph and pw-record's own writes.
  for (const SourceLatency& l : r.source_latencies) {
    Row row{"Latency, a block's arrival to its samples at pw-record", "blocksource", na,
            l.latency + ", target " + fmt("%.0f ms", l.target_ms),
            fmt("p50 <= %.0f ms, no underrun", l.target_ms + 50), na};
    if (l.heard) {
      const Percentiles& p = *l.heard;
      row.figure = fmt("p50 %.0f ms", p.p50) + fmt(", most %.0f ms", p.p99) + " over " + std::to_string(p.count) +
                   " tones";
      if (l.held) {
        row.figure += ", " + std::to_string(l.held->underruns) + " underruns, " + std::to_string(l.held->overruns) +
                      " overruns";
      }
      row.result = verdict(p.p50 <= l.target_ms + 50 && l.held && l.held->underruns == 0);
    }
    rows.push_back(row);
  }
  return rows;
}

void print_table(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> body;
  for (const Row& r : rows) body.push_back({r.measurement, r.program, r.figure, r.cat, r.target, r.result});
  print_markdown({"Measurement", "Program", "Figure", "cat", "Target", "Result"}, body);
}

void print_cpu_shares(const std::vector<CpuShare>& shares) {
  const auto cat = std::find_if(shares.begin(), shares.end(), [](const CpuShare& s) { return s.name == "cat"; });
  std::vector<std::vector<std::string>> body;
  for (const CpuShare& s : shares) {
    const double total = s.user_ms + s.system_ms;
    std::string times_cat = "-";
    if (cat != shares.end() && &s != &*cat) times_cat = fmt("%.2fx", total / (cat->user_ms + cat->system_ms));
    body.push_back({s.name, fmt("%.2f", s.user_ms), fmt("%.2f", s.system_ms), fmt("%.2f", total),
                    fmt("%.0f%%", total > 0 ? 100.0 * s.system_ms / total : 0.0), times_cat, calls_by_kind(s.calls)});
  }
  print_markdown({"At the board's pace", "User, ms per s of audio", "System", "CPU", "System's share", "CPU, x cat",
                  "System calls per block"},
                 body);
}
