// The command lines of the capture programs, read by one routine with
// getopt_long:
//
//   prog [OPTIONS] [DEVICE]    use DEVICE instead of the program's default
//   -h, --help                 print the usage on stdout and exit 0
//   --version                  print "prog VERSION" on stdout and exit 0
//
// and, for a recorder (blockrec):
//
//   -o NAME, --output=NAME     record into NAME (strftime conversions allowed)
//   --split=DURATION           start a new file on every multiple of DURATION
//   -d DURATION, --duration=DURATION
//                              stop after DURATION of audio
//   --sync-interval=INTERVAL   put the recording on the disk this often
//                              (500ms, 2s, 1m; default 500ms)
//   --keep-free=SIZE, --max-use=SIZE
//                              delete the oldest files by time to keep SIZE
//                              free, or the recordings within SIZE (2G,
//                              500M, 10%; empty: no limit; --keep-free
//                              below 100%, as no disk is ever all free)
//
// and, for the sound server source (blocksource):
//
//   --latency=TIME             keep TIME of the board's audio waiting for the
//                              source (40ms, 100ms; from 20ms to 500ms; empty:
//                              the default)
//
// and, for a program that runs long (blockrec, blockpipe, blocksource):
//
//   --metrics=FILE             keep FILE (or FOLDER/PROGRAM-BOARD.prom) up
//                              to date with the program's metrics for
//                              Prometheus (metrics_writer.h); empty: none
//
// Options may come before or after DEVICE, as GNU tools take them ("--"
// ends them). A DURATION is a whole number of seconds, or of minutes or
// hours with m or h after it (90, 90s, 15m, 1h). --help and --version exit 1
// instead, after the "fflush" perror line, when stdout cannot take the text
// (a full disk, a closed stdout). An unknown option, a missing or bad value,
// a DEVICE that starts with '-', or a second DEVICE is a usage error: a line
// saying which argument and why, the usage on stderr, exit 2.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// A size of --keep-free or --max-use: bytes, or a share of the file system.
struct SizeLimit {
  std::uint64_t bytes = 0;
  unsigned percent = 0;  // when not 0: this share of the file system, instead
  const char* text = "";  // as given, for messages

  // The limit on a file system of `total` bytes.
  std::uint64_t of(std::uint64_t total) const { return percent > 0 ? total / 100 * percent : bytes; }
};

struct CommandLine {
  const char* device = nullptr;
  const char* output = "capture.wav";
  bool output_given = false;
  std::optional<std::chrono::seconds> split;
  std::optional<std::chrono::seconds> duration;
  std::optional<std::chrono::milliseconds> sync_interval;
  std::optional<SizeLimit> keep_free;
  std::optional<SizeLimit> max_use;
  const char* metrics = nullptr;  // --metrics, when given and not empty
  std::optional<std::chrono::milliseconds> latency;  // --latency, when given and not empty
  std::optional<int> exit_code;  // set when the program should exit at once

  // Whether any recorder option was given: without one, blockrec records as
  // it always did, into one capture.wav.
  bool recording_options() const { return output_given || split || duration || sync_interval || keep_free || max_use; }
};

// What a program is called and takes.
struct ProgramInfo {
  const char* name;            // for --version and the usage errors
  const char* default_device;
  const char* usage;           // the whole text printed for -h and for a usage error
  bool recorder = false;       // takes -o, --split and -d
  bool metrics = false;        // takes --metrics (a recorder always does)
  bool source = false;         // takes --latency (a recorder that offers a source)
};

// The project's version, from its build (the CMake project's version).
inline constexpr const char* kVersion = CAPTURE_VERSION;

// The longest split: files start on multiples of it since local midnight.
inline constexpr std::chrono::seconds kLongestSplit = std::chrono::hours(24);

// The shortest and longest --latency: below 20 ms a block late by a few ms
// runs the source dry; past 500 ms its buffer has no room.
inline constexpr std::chrono::milliseconds kShortestLatency{20};
inline constexpr std::chrono::milliseconds kLongestLatency{500};

CommandLine read_command_line(int argc, char** argv, const ProgramInfo& program);

// Says "PROGRAM: OPTION: WHY" and the usage on stderr; returns the exit
// status of a usage error, 2.
int usage_error(const ProgramInfo& program, const char* option, const char* why);

// "90", "90s", "15m" or "1h" as a duration; nullopt for anything else, and
// for zero.
std::optional<std::chrono::seconds> parse_duration(const char* text);

// "500ms", "2", "2s" or "1m" as an interval; nullopt for anything else.
std::optional<std::chrono::milliseconds> parse_interval(const char* text);

// "2G", "500M", "64K", "1000000" (bytes) or "10%" as a size; nullopt for
// anything else, for zero and for a share over 100%.
std::optional<SizeLimit> parse_size(const char* text);
