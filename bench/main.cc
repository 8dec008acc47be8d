// capture_bench: measures blockpipe and blockrec against simulated boards,
// with cat reading an identical pty beside them as the floor for a program
// that passes the line's bytes on.
//
//   capture_bench [--quick] [--bin DIR]
//
// DIR holds blockpipe and blockrec (default: the folder this program is in).
// Prints one Markdown table on stdout, progress on stderr. Exit status 0 when
// every measurement was made and every byte delivered matched what was sent,
// 1 otherwise; whether a figure meets its target does not change it.
//
// Every measurement runs the programs side by side, each on a pty of its own:
//
//   flood       blocks written as fast as each reader takes them; blocks/s
//               over a window after a warm-up, from the bytes that came out
//   real pace   one block every 8 ms; CPU from wait4's rusage, and the time
//               from a block's last byte going into the pty to its bytes
//               being readable from the program's stdout; beside them a
//               second blockrec with its stderr on a pty, drawing its
//               status line
//   syscalls    strace -f -c over N and over 2N blocks at the board's pace;
//               the difference, divided by N, is the steady state
//   heap        valgrind's "total heap usage" over N and 2N blocks, the same way
//   idle        blockpipe on a path that does not exist, blockpipe and
//               blockrec after their board was unplugged, and both with
//               their board connected and silent (blockrec also with its
//               status line drawn); CPU over a window,
//               from each process's CPU-time clock
//   backlog     the deepest the port's input queue got at real pace, looked
//               at before every block: how long a program stopped reading,
//               for instance while blockrec put its file on the disk; also
//               with every fdatasync made 300 ms slower, as on a slow SD card
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "block_framing.h"
#include "observe.h"
#include "streams.h"
#include "subjects.h"
#include "temp_dir.h"

namespace {

using std::chrono::duration;

constexpr auto kBlockPeriod = milliseconds(8);
constexpr double kLineBytesPerSecond = 150000.0;  // 1,500,000 bit/s, 10 bits a byte
constexpr std::size_t kFloodChunkBlocks = 8;       // blocks per write in the flood
constexpr std::uint64_t kUnpluggedAfterBlocks = 25;
// The most the kernel queues on a terminal for its reader (n_tty's 4 KiB
// buffer, less one): past that, a USB serial board is held back and may drop.
constexpr std::size_t kQueueFull = 4095;

struct Settings {
  bool quick = false;
  double flood_warmup_s = 0.5;
  double flood_window_s = 5.0;
  std::uint64_t pace_blocks = 1250;  // 10 s of audio
  std::uint64_t slow_disk_blocks = 625;  // 5 s: five checkpoints
  std::uint64_t latency_skip = 25;   // the first 200 ms are start-up
  std::uint64_t strace_blocks = 504;  // a multiple of 8: blockrec's buffer holds 8 blocks
  std::uint64_t valgrind_blocks = 256;
  double idle_s = 10.0;
};

Settings quick_settings() {
  Settings s;
  s.quick = true;
  s.flood_warmup_s = 0.3;
  s.flood_window_s = 2.0;
  s.pace_blocks = 375;  // 3 s
  s.slow_disk_blocks = 375;
  s.strace_blocks = 128;
  s.valgrind_blocks = 64;
  s.idle_s = 4.0;
  return s;
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
  std::size_t count = 0;
};

// Calls per block by system call name; "" is the sum.
using CallsPerBlock = std::map<std::string, double>;

struct AllocRun {
  double per_block = 0;
  std::uint64_t at_n = 0;
  std::uint64_t at_2n = 0;
};

struct Results {
  std::map<Program, double> flood;      // blocks per second
  std::map<Program, double> pace_cpu;   // CPU ms per second of audio
  std::map<Program, double> pace_cpu_after_start;  // the same without the start-up's share
  std::optional<std::pair<double, double>> pace_cpu_status_line;  // blockrec drawing its line: both figures
  std::map<Program, Percentiles> latency;
  std::map<Program, std::size_t> backlog;  // deepest input queue at real pace, bytes
  std::optional<std::size_t> slow_disk_backlog;  // blockrec's, with slow fdatasync
  std::optional<std::size_t> split_backlog;      // the same, starting a new file every second
  std::map<Program, CallsPerBlock> calls;
  std::map<Program, AllocRun> allocs;
  struct Idle {
    double ms_per_s = 0;  // CPU
    double cpu_ms = 0;    // CPU over the whole window
    int retries = 0;      // attempts to open the device in the window
  };
  std::optional<Idle> idle_absent_pipe;
  std::optional<Idle> idle_unplugged_pipe;
  std::optional<Idle> idle_unplugged_rec;
  std::optional<Idle> idle_silent_pipe;
  std::optional<Idle> idle_silent_rec;
  std::optional<Idle> idle_silent_rec_drawn;  // with its status line drawn
  std::uint64_t checked_bytes = 0;         // delivered bytes compared with what was sent
  std::vector<std::string> failures;       // measurements that could not be made
};

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void note(const std::string& what) { std::fprintf(stderr, "bench: %s\n", what.c_str()); }

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return duration<double>(b - a).count();
}

void sleep_seconds(double s) {
  std::this_thread::sleep_for(duration<double>(s));
}

std::uint64_t delivered_bytes(const Subject& s) {
  return s.out ? s.out->bytes() : s.captured_bytes();
}

std::size_t delivered_unit(const Subject& s) {
  return s.program == Program::cat ? kBlockSize : kPayloadSize;
}

void count_checked(Results& r, const std::vector<Subject*>& subjects) {
  for (const Subject* s : subjects) r.checked_bytes += s->sent * delivered_unit(*s);
}

// Sends blocks 0, 1, ... at the board's pace: block i to every subject whose
// count is above i, in an order that rotates, so that no program is always
// served first.
void send_paced(const std::vector<Subject*>& subjects, const std::vector<std::uint64_t>& counts) {
  const std::uint64_t most = *std::max_element(counts.begin(), counts.end());
  const auto start = Clock::now() + milliseconds(20);
  const std::size_t k = subjects.size();
  for (std::uint64_t i = 0; i < most; ++i) {
    std::this_thread::sleep_until(start + i * kBlockPeriod);
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t which = static_cast<std::size_t>((i + j) % k);
      Subject& s = *subjects[which];
      if (i < counts[which] && !send_block(s, i)) {
        throw std::runtime_error(s.label + ": the pty did not take block " + std::to_string(i));
      }
    }
  }
}

// ---- flood ---------------------------------------------------------------

void flood_writer(Subject& s, const std::atomic<bool>& stop, std::atomic<bool>& failed) {
  std::vector<std::uint8_t> chunk(kFloodChunkBlocks * kBlockSize);
  while (!stop.load(std::memory_order_relaxed)) {
    for (std::size_t b = 0; b < kFloodChunkBlocks; ++b) {
      frame_of(s.sent + b, chunk.data() + b * kBlockSize);
    }
    if (!write_all(s.board->master(), chunk.data(), chunk.size(), Clock::now() + milliseconds(10000))) {
      failed = true;
      return;
    }
    s.sent += kFloodChunkBlocks;
  }
}

void measure_flood(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  note("flood throughput, " + fmt("%.1f", set.flood_window_s) + " s window");
  auto pipe = start_subject(Program::blockpipe, "flood blockpipe", tmp.sub("flood-blockpipe"), tools);
  auto rec = start_subject(Program::blockrec, "flood blockrec", tmp.sub("flood-blockrec"), tools);
  auto cat = start_subject(Program::cat, "flood cat", tmp.sub("flood-cat"), tools);
  const std::vector<Subject*> all{pipe.get(), rec.get(), cat.get()};

  std::atomic<bool> stop{false};
  std::atomic<bool> failed[3] = {false, false, false};
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < all.size(); ++i) {
    writers.emplace_back([&, i] { flood_writer(*all[i], stop, failed[i]); });
  }
  sleep_seconds(set.flood_warmup_s);
  std::vector<std::uint64_t> before;
  for (const Subject* s : all) before.push_back(delivered_bytes(*s));
  const auto t0 = Clock::now();
  sleep_seconds(set.flood_window_s);
  std::vector<std::uint64_t> after;
  for (const Subject* s : all) after.push_back(delivered_bytes(*s));
  const auto t1 = Clock::now();
  stop = true;
  for (std::thread& w : writers) w.join();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (failed[i]) report_problem(*all[i], "the pty stopped taking bytes during the flood");
  }

  finish_all(all);
  count_checked(r, all);
  const double window = seconds_between(t0, t1);
  for (std::size_t i = 0; i < all.size(); ++i) {
    r.flood[all[i]->program] = static_cast<double>(after[i] - before[i]) /
                               static_cast<double>(delivered_unit(*all[i])) / window;
  }
}

// ---- real pace: CPU and latency ------------------------------------------

Percentiles latency_of(const Subject& s, std::uint64_t skip) {
  const auto& readable = s.out->times();
  std::vector<double> us;
  const std::size_t n = std::min(readable.size(), s.written.size());
  for (std::size_t i = static_cast<std::size_t>(skip); i < n; ++i) {
    us.push_back(duration<double, std::micro>(readable[i] - s.written[i]).count());
  }
  Percentiles p;
  p.count = us.size();
  if (us.empty()) return p;
  std::sort(us.begin(), us.end());
  auto rank = [&](double q) {
    const auto at = static_cast<std::size_t>(std::ceil(q * static_cast<double>(us.size())));
    return us[std::clamp<std::size_t>(at, 1, us.size()) - 1];
  };
  p.p50 = rank(0.50);
  p.p99 = rank(0.99);
  return p;
}

void measure_real_pace(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  const std::uint64_t n = set.pace_blocks;
  note("real pace, " + fmt("%.1f", static_cast<double>(n) * 0.008) + " s of audio");
  StartOptions opt;
  opt.max_times = static_cast<std::size_t>(n);
  opt.watch_backlog = true;
  auto pipe = start_subject(Program::blockpipe, "pace blockpipe", tmp.sub("pace-blockpipe"), tools, opt);
  auto rec = start_subject(Program::blockrec, "pace blockrec", tmp.sub("pace-blockrec"), tools, opt);
  auto cat = start_subject(Program::cat, "pace cat", tmp.sub("pace-cat"), tools, opt);
  StartOptions drawn = opt;
  drawn.stderr_on_terminal = true;
  auto line = start_subject(Program::blockrec, "pace blockrec (status line)", tmp.sub("pace-blockrec-line"),
                            tools, drawn);
  const std::vector<Subject*> all{pipe.get(), rec.get(), cat.get(), line.get()};

  // What each used to start and set up the port, before the first block.
  std::vector<double> start_up;
  for (const Subject* s : all) start_up.push_back(cpu_seconds_of(s->target));
  send_paced(all, {n, n, n, n});
  finish_all(all);
  count_checked(r, all);

  const double audio_s = static_cast<double>(n) * duration<double>(kBlockPeriod).count();
  std::vector<double> per_s, after_start;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const double total = all[i]->process->ended()->cpu_seconds;
    per_s.push_back(total * 1000.0 / audio_s);
    after_start.push_back((total - std::max(start_up[i], 0.0)) * 1000.0 / audio_s);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    r.pace_cpu[all[i]->program] = per_s[i];
    r.pace_cpu_after_start[all[i]->program] = after_start[i];
    r.backlog[all[i]->program] = all[i]->deepest_backlog;
  }
  r.pace_cpu_status_line = {per_s[3], after_start[3]};
  r.latency[Program::blockpipe] = latency_of(*pipe, set.latency_skip);
  r.latency[Program::cat] = latency_of(*cat, set.latency_skip);
}

// ---- a slow disk ---------------------------------------------------------------

void measure_slow_disk(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  const std::uint64_t n = set.slow_disk_blocks;
  note("blockrec with fdatasync 300 ms slower, with and without a new file every second, " +
       fmt("%.1f", static_cast<double>(n) * 0.008) + " s of audio");
  StartOptions opt;
  opt.watch_backlog = true;
  opt.wrapper = {find_program("env"), "LD_PRELOAD=" CAPTURE_SLOW_SYNC_LIB, "CAPTURE_SLOW_SYNC_MS=300"};
  auto rec = start_subject(Program::blockrec, "slow-disk blockrec", tmp.sub("slow-disk"), tools, opt);
  // The same, with a file finished and another begun every second.
  opt.program_args = {"--split", "1s", "-o", "%H%M%S.wav"};
  auto split = start_subject(Program::blockrec, "slow-disk blockrec --split 1s", tmp.sub("slow-disk-split"), tools, opt);
  send_paced({rec.get(), split.get()}, {n, n});
  finish_all({rec.get(), split.get()});
  count_checked(r, {rec.get(), split.get()});
  r.slow_disk_backlog = rec->deepest_backlog;
  r.split_backlog = split->deepest_backlog;
}

// ---- N and 2N blocks under a tool ------------------------------------------

struct ToolRun {
  Program program;
  std::uint64_t blocks;
  std::string log;
  std::unique_ptr<Subject> subject;
};

// Runs blockpipe, blockrec and cat, each once over n and once over 2n blocks
// at the board's pace, with `wrapper(log)` in front of them.
std::vector<ToolRun> run_under_tool(const std::string& tool, const Tools& tools, const TempDir& tmp,
                                    std::uint64_t n, Results& r,
                                    const std::function<std::vector<std::string>(const std::string&)>& wrapper,
                                    bool as_child) {
  std::vector<ToolRun> runs;
  for (Program p : {Program::blockpipe, Program::blockrec, Program::cat}) {
    for (std::uint64_t blocks : {n, 2 * n}) {
      const std::string name = tool + "-" + name_of(p) + "-" + std::to_string(blocks);
      ToolRun run{p, blocks, "", nullptr};
      const std::string dir = tmp.sub(name);
      run.log = dir + "/" + tool + ".txt";
      StartOptions opt;
      opt.wrapper = wrapper(run.log);
      opt.runs_as_wrapper_child = as_child;
      opt.ready_timeout = milliseconds(60000);
      run.subject = start_subject(p, tool + " " + name_of(p) + " " + std::to_string(blocks), dir, tools, opt);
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

void measure_syscalls(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  if (tools.strace.empty()) throw std::runtime_error("strace is not installed");
  const std::uint64_t n = set.strace_blocks;
  note("system calls per block, strace over " + std::to_string(n) + " blocks and over twice as many");
  const auto wrapper = [&](const std::string& log) {
    return std::vector<std::string>{tools.strace, "-f", "-c", "-o", log, "--"};
  };
  const auto runs = run_under_tool("strace", tools, tmp, n, r, wrapper, true);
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
    r.calls[runs[i].program] = per;
  }
}

void measure_allocations(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  if (tools.valgrind.empty()) throw std::runtime_error("valgrind is not installed");
  const std::uint64_t n = set.valgrind_blocks;
  note("heap allocations per block, valgrind over " + std::to_string(n) + " blocks and over twice as many");
  const auto wrapper = [&](const std::string& log) {
    return std::vector<std::string>{tools.valgrind, "--log-file=" + log};
  };
  const auto runs = run_under_tool("valgrind", tools, tmp, n, r, wrapper, false);
  for (std::size_t i = 0; i + 1 < runs.size(); i += 2) {
    const auto once = valgrind_allocs(read_text(runs[i].log));
    const auto twice = valgrind_allocs(read_text(runs[i + 1].log));
    if (!once || !twice) throw std::runtime_error("no heap summary in " + runs[i].log);
    r.allocs[runs[i].program] = {
        (static_cast<double>(*twice) - static_cast<double>(*once)) / static_cast<double>(n), *once, *twice};
  }
}

// ---- idle: no device, the device unplugged, or a silent board ---------------

void measure_idle(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  note("CPU while the device is absent, unplugged or silent, " + fmt("%.1f", set.idle_s) + " s");
  StartOptions absent_opt;
  absent_opt.plugged = false;
  auto absent = start_subject(Program::blockpipe, "absent blockpipe", tmp.sub("idle-absent"), tools, absent_opt);
  auto pipe = start_subject(Program::blockpipe, "unplugged blockpipe", tmp.sub("idle-blockpipe"), tools);
  auto rec = start_subject(Program::blockrec, "unplugged blockrec", tmp.sub("idle-blockrec"), tools);
  auto silent_pipe = start_subject(Program::blockpipe, "silent blockpipe", tmp.sub("idle-silent-blockpipe"), tools);
  auto silent_rec = start_subject(Program::blockrec, "silent blockrec", tmp.sub("idle-silent-blockrec"), tools);
  StartOptions drawn;
  drawn.stderr_on_terminal = true;
  auto silent_drawn = start_subject(Program::blockrec, "silent blockrec, status line drawn",
                                    tmp.sub("idle-silent-drawn"), tools, drawn);
  const std::vector<Subject*> all{absent.get(),     pipe.get(),       rec.get(),
                                  silent_pipe.get(), silent_rec.get(), silent_drawn.get()};
  const std::vector<Subject*> fed{pipe.get(), rec.get(), silent_pipe.get(), silent_rec.get(), silent_drawn.get()};

  send_paced(fed, std::vector<std::uint64_t>(fed.size(), kUnpluggedAfterBlocks));
  for (const Subject* s : fed) {
    if (!s->board->wait_until_taken(milliseconds(10000))) {
      throw std::runtime_error(s->label + ": the blocks before the window were not taken");
    }
  }
  pipe->board->unplug();
  rec->board->unplug();
  for (const Subject* s : {absent.get(), pipe.get(), rec.get()}) {
    const char* line = s == absent.get() ? "Waiting for device" : "Device disconnected, retrying...";
    if (!wait_for_text(s->stderr_path(), line, milliseconds(10000))) {
      throw std::runtime_error(s->label + ": no \"" + line + "\" line; stderr: " + read_text(s->stderr_path()));
    }
  }
  // Every failed attempt to open the device prints one "Waiting" line.
  auto attempts = [](const Subject& s) {
    const std::string err = read_text(s.stderr_path());
    int n = 0;
    for (auto at = err.find("Waiting for device"); at != std::string::npos;
         at = err.find("Waiting for device", at + 1)) {
      ++n;
    }
    return n;
  };
  std::vector<double> before;
  std::vector<int> tries_before;
  for (const Subject* s : all) {
    before.push_back(cpu_seconds_of(s->target));
    tries_before.push_back(attempts(*s));
  }
  const auto t0 = Clock::now();
  sleep_seconds(set.idle_s);
  std::vector<double> after;
  for (const Subject* s : all) after.push_back(cpu_seconds_of(s->target));
  const double window = seconds_between(t0, Clock::now());
  std::vector<Results::Idle> idle;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (before[i] < 0 || after[i] < 0) throw std::runtime_error("cannot read the CPU-time clock");
    const double cpu_ms = (after[i] - before[i]) * 1000.0;
    idle.push_back({cpu_ms / window, cpu_ms, attempts(*all[i]) - tries_before[i]});
  }
  r.idle_absent_pipe = idle[0];
  r.idle_unplugged_pipe = idle[1];
  r.idle_unplugged_rec = idle[2];
  r.idle_silent_pipe = idle[3];
  r.idle_silent_rec = idle[4];
  r.idle_silent_rec_drawn = idle[5];

  finish_all(all);
  count_checked(r, all);
}

// ---- the table ----------------------------------------------------------------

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

struct Row {
  std::string measurement, program, figure, cat, target, result;
};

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
    Row row{"Syscalls per block", name_of(p), na, na, pipe ? "3" : "<= 2.2", na};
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
      row.result = verdict(pipe ? v < 3.005 : v <= 2.2);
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
  return rows;
}

void print_table(const std::vector<Row>& rows) {
  const std::vector<std::string> head{"Measurement", "Program", "Figure", "cat", "Target", "Result"};
  std::vector<std::size_t> width(head.size());
  auto cells = [](const Row& r) {
    return std::vector<std::string>{r.measurement, r.program, r.figure, r.cat, r.target, r.result};
  };
  for (std::size_t i = 0; i < head.size(); ++i) width[i] = head[i].size();
  for (const Row& r : rows) {
    const auto c = cells(r);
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
  for (const Row& r : rows) line(cells(r));
}

std::string own_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

int usage() {
  std::fputs("Usage: capture_bench [--quick] [--bin DIR]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings set;
  Tools tools;
  tools.bin_dir = own_folder();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      set = quick_settings();
    } else if (a == "--bin" && i + 1 < argc) {
      tools.bin_dir = argv[++i];
    } else {
      return usage();
    }
  }
  // The programs start in directories of their own.
  tools.bin_dir = std::filesystem::absolute(tools.bin_dir).lexically_normal().string();
  for (const char* p : {"blockpipe", "blockrec"}) {
    if (find_program(tools.bin_dir + "/" + p).empty()) {
      std::fprintf(stderr, "capture_bench: no %s in %s\n", p, tools.bin_dir.c_str());
      return 1;
    }
  }
  tools.cat = find_program("cat");
  tools.strace = find_program("strace");
  tools.valgrind = find_program("valgrind");
  if (tools.cat.empty()) {
    std::fputs("capture_bench: no cat on PATH\n", stderr);
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  TempDir tmp;
  Results r;
  const std::pair<const char*, void (*)(const Tools&, const TempDir&, const Settings&, Results&)> steps[] = {
      {"flood throughput", measure_flood},
      {"real pace", measure_real_pace},
      {"slow disk", measure_slow_disk},
      {"system calls", measure_syscalls},
      {"heap allocations", measure_allocations},
      {"idle CPU", measure_idle},
  };
  for (const auto& [name, step] : steps) {
    try {
      step(tools, tmp, set, r);
    } catch (const std::exception& e) {
      r.failures.push_back(std::string(name) + ": " + e.what());
      std::fprintf(stderr, "bench: %s could not be measured: %s\n", name, e.what());
    }
  }

  print_table(rows_of(r));
  std::printf("\n%s run. ", set.quick ? "Quick" : "Full");
  if (problems().empty()) {
    std::printf("Every delivered byte matched what was sent (%.1f MB compared).\n",
                static_cast<double>(r.checked_bytes) / 1e6);
  } else {
    std::printf("%zu problem(s) with the delivered bytes:\n", problems().size());
    for (const std::string& p : problems()) std::printf("  - %s\n", p.c_str());
  }
  for (const std::string& f : r.failures) std::printf("Not measured: %s\n", f.c_str());
  return problems().empty() && r.failures.empty() ? 0 : 1;
}
