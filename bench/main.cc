// capture_bench: measures blockpipe and blockrec against simulated boards,
// with cat reading an identical pty beside them as the floor for a program
// that passes the line's bytes on.
//
//   capture_bench [--quick] [--bin DIR] [--only NAME] [--source-latency TIME]
//
// DIR holds blockpipe, blockrec and blocksource (default: the folder this
// program is in). --only runs the one measurement NAME (a word of the list
// below: flood, pace, slow-disk, syscalls, heap, idle, reconnect, source,
// cpu-shares, many-files). --source-latency runs the sources that measure
// blocksource's default with --latency=TIME instead (40ms, 60ms), to try
// another default. Prints Markdown tables on stdout, progress on stderr. Exit
// status 0 when every measurement was made and every byte delivered matched
// what was sent, 1 otherwise; whether a figure meets its target does not
// change it.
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
//               with every fdatasync made 300 ms slower, as on a slow SD card,
//               with and without a new file every second
//   reconnect   how long after a board is plugged back in a program has its
//               port open and set up again
//   source      blocksource on a sound server of its own
//   CPU shares  where the CPU goes at the board's pace: user and system time
//               apart (perf's samples) and the system calls per block by
//               kind, for each program and format beside cat; a table of
//               its own, after the first
//   many files  blockrec's start and splits with --max-use beside 100,000
//               recordings of its pattern, against the same without a limit
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "subjects.h"
#include "table.h"
#include "temp_dir.h"

namespace {

std::string own_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

int usage() {
  std::fputs("Usage: capture_bench [--quick] [--bin DIR] [--only NAME] [--source-latency TIME]\n", stderr);
  return 2;
}

// A measurement: the word --only names it by, its name in messages, and
// the step.
struct Step {
  const char* word;
  const char* name;
  Measurement measure;
};

constexpr Step kSteps[] = {
    {"flood", "flood throughput", measure_flood},
    {"pace", "real pace", measure_real_pace},
    {"slow-disk", "slow disk", measure_slow_disk},
    {"syscalls", "system calls", measure_syscalls},
    {"heap", "heap allocations", measure_allocations},
    {"idle", "idle CPU", measure_idle},
    {"reconnect", "reconnect delay", measure_reconnect},
    {"source", "sound server source", measure_source},
    {"cpu-shares", "where the CPU goes", measure_cpu_shares},
    {"many-files", "a split beside many recordings", measure_many_recordings},
};

bool is_step(const std::string& word) {
  for (const Step& step : kSteps) {
    if (word == step.word) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;
  std::string source_latency;
  Tools tools;
  tools.bin_dir = own_folder();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--bin" && i + 1 < argc) {
      tools.bin_dir = argv[++i];
    } else if (a == "--only" && i + 1 < argc && is_step(argv[i + 1])) {
      only = argv[++i];
    } else if (a == "--source-latency" && i + 1 < argc) {
      source_latency = argv[++i];
    } else {
      return usage();
    }
  }
  Settings set = quick ? quick_settings() : Settings{};
  set.source_latency = source_latency;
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
  tools.perf = find_program("perf");
  if (tools.cat.empty()) {
    std::fputs("capture_bench: no cat on PATH\n", stderr);
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  TempDir tmp;
  Results r;
  for (const Step& step : kSteps) {
    if (!only.empty() && only != step.word) continue;
    try {
      step.measure(tools, tmp, set, r);
    } catch (const std::exception& e) {
      r.failures.push_back(std::string(step.name) + ": " + e.what());
      std::fprintf(stderr, "bench: %s could not be measured: %s\n", step.name, e.what());
    }
  }

  std::vector<Row> rows = rows_of(r);
  // One measurement: its rows alone.
  if (!only.empty()) std::erase_if(rows, [](const Row& row) { return row.figure == "n/a"; });
  print_table(rows);
  if (!r.cpu_shares.empty()) {
    std::puts("\nWhere the CPU goes, side by side at the board's pace:\n");
    print_cpu_shares(r.cpu_shares);
  }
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
