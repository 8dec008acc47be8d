// What one run of the benchmark measures with and what it finds: its
// settings, the figures of the results table, the helpers every measurement
// shares, and the measurements themselves, each in a file of its own:
//
//   flood.cc        blocks written as fast as each reader takes them
//   pace.cc         the board's real pace: CPU, latency and the input
//                   backlog, also with a slow disk and a file switch a second
//   under_tools.cc  system calls (strace) and heap allocations (valgrind)
//   idle.cc         CPU with the device absent, unplugged or silent
//   reconnect.cc    how soon a board plugged back in is read again
//   source.cc       blocksource on a sound server of its own: its buffer at
//                   three board clock offsets, its CPU, its latency
//   cpu_shares.cc   where the CPU goes at the board's pace: user and system
//                   time apart and the system calls per block by kind, for
//                   each program and recording format beside cat
//   many_recordings.cc  blockrec's split and start with 100,000 recordings
//                   of its pattern in the folder and a limit on their size
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "block_framing.h"
#include "source_report.h"
#include "subjects.h"
#include "temp_dir.h"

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
  int replugs = 10;
  double source_s = 60.0;
  std::string source_latency;  // blocksource's --latency at the three clock offsets; empty: its default
  std::uint64_t split_blocks = 1250;  // 10 s: ten splits
  std::size_t recordings = 100000;    // some three years of 15-minute files
};

Settings quick_settings();

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
  std::size_t count = 0;
};

// Calls per block by system call name; "" is the sum.
using CallsPerBlock = std::map<std::string, double>;

// One program's CPU at the board's pace, user and system time apart, per
// second of audio, with its system calls per block.
struct CpuShare {
  std::string name;  // "blockrec (FLAC)"
  double user_ms = 0;
  double system_ms = 0;
  CallsPerBlock calls;
};

// What blockrec's split costs beside a folder of many recordings, with
// --max-use and without a limit: CPU from the process's CPU-time clock.
struct SplitCost {
  std::size_t recordings = 0;  // in the folder at the start
  struct Run {
    double start_ms = 0;   // from exec to the first file begun
    double window_ms = 0;  // the splits' window, after that
    double window_s = 0;
    int splits = 0;        // files begun in the window
  };
  Run limited;
  Run unlimited;
};

// How late a source's tones were heard, with its target, and what it said
// of its buffer.
struct SourceLatency {
  std::string latency;  // "default", or "--latency=40ms"
  double target_ms = 0;
  std::optional<Percentiles> heard;  // ms, a tone's first block sent to heard at pw-record
  std::optional<SourceReport> held;
};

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
  std::optional<std::pair<double, double>> pace_cpu_flac;         // blockrec recording FLAC: both figures
  std::optional<std::pair<double, double>> pace_cpu_metrics;      // blockrec writing --metrics: both figures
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
  std::map<Program, std::vector<double>> reconnect_ms;  // each replug's delay, sorted
  std::map<long, SourceReport> source_buffer;  // blocksource's own word on its buffer, by board clock offset (ppm)
  std::map<long, double> source_sent_late_ms;  // the latest the benchmark sent a block to each, by offset
  std::optional<std::pair<double, double>> source_cpu;  // blocksource, blockrec alone: CPU ms per s of audio
  std::string source_target = "default";  // what the three offsets ran with
  double source_target_ms = 0;
  std::vector<SourceLatency> source_latencies;  // the default's (or source_target's), then 40 ms
  std::vector<CpuShare> cpu_shares;  // blockpipe, blockrec's formats, blocksource and cat, side by side
  std::optional<SplitCost> split_cost;
  std::uint64_t checked_bytes = 0;         // delivered bytes compared with what was sent
  std::vector<std::string> failures;       // measurements that could not be made
};

std::string fmt(const char* f, double v);
void note(const std::string& what);
double seconds_between(Clock::time_point a, Clock::time_point b);
void sleep_seconds(double s);
std::uint64_t delivered_bytes(const Subject& s);
std::size_t delivered_unit(const Subject& s);
// Adds what `subjects` delivered to the bytes compared with what was sent.
void count_checked(Results& r, const std::vector<Subject*>& subjects);
// Sends blocks first, first + 1, ... at the board's pace: block i to every
// subject whose count is above i, in an order that rotates, so that no
// program is always served first.
void send_paced(const std::vector<Subject*>& subjects, const std::vector<std::uint64_t>& counts,
                std::uint64_t first = 0);

// A folder's name for a measurement's label: "strace blockrec (FLAC) 504"
// -> "strace-blockrec-FLAC-504".
std::string folder_name(const std::string& label);

// A program as a measurement starts it: its name in the table, which
// program, and with what.
struct Case {
  std::string name;
  Program program;
  StartOptions options;
};
// The system calls per block of each case, by name, from strace -f -c over
// n and over 2n blocks at the board's pace: the difference divided by n,
// without start-up and exit.
std::vector<CallsPerBlock> calls_per_block(const std::vector<Case>& cases, const Tools& tools, const TempDir& tmp,
                                           std::uint64_t n, Results& r);

using Measurement = void (*)(const Tools&, const TempDir&, const Settings&, Results&);
void measure_flood(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_real_pace(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_slow_disk(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_syscalls(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_allocations(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_idle(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_reconnect(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_source(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_cpu_shares(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
void measure_many_recordings(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r);
