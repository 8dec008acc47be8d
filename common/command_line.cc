#include "command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace {

enum LongOnly { kSplit = 256, kVersion_, kSyncInterval, kKeepFree, kMaxUse, kMetrics, kLatency };

// The shortest and longest time between two syncs of a recording.
constexpr auto kShortestInterval = std::chrono::milliseconds(100);
constexpr auto kLongestInterval = std::chrono::minutes(10);

// The exit status after printing what was asked for on stdout: 0, or 1 after
// a perror line when it could not be written (a full disk, a closed stdout).
int printed_to_stdout() {
  if (std::fflush(stdout) == 0) return 0;
  say_failed("fflush");
  return 1;
}

// A refused argument: the option or argument as the usage error names it,
// and why.
struct Refusal {
  const char* argument = nullptr;
  const char* why = nullptr;  // none: nothing refused

  explicit operator bool() const { return why != nullptr; }
};

// Ends the reading of a command line with a usage error: says why, and
// gives `line` the exit status of one.
CommandLine refused(CommandLine& line, const ProgramInfo& program, const Refusal& refusal) {
  line.exit_code = usage_error(program, refusal.argument, refusal.why);
  return line;
}

// Reads a SIZE of --keep-free or --max-use into `into`: none when it is
// empty, as a service's settings may give it. False on a bad one.
bool read_size(const char* text, std::optional<SizeLimit>& into) {
  into = *text == '\0' ? std::nullopt : parse_size(text);
  return *text == '\0' || into.has_value();
}

// Reads the value of one of a recorder's options into `line`; what is wrong
// with it, if anything. A refusal names the option by its long name,
// whichever way it was given.
Refusal read_value(int option, const char* value, CommandLine& line) {
  constexpr const char* kNotASize = "not a size, such as 2G, 500M or 10%";
  switch (option) {
    case 'o':
      if (*value == '\0') return {"--output", "the name is empty"};
      line.output = value;
      line.output_given = true;
      return {};
    case kSplit:
      line.split = parse_duration(value);
      if (!line.split || *line.split > kLongestSplit) {
        return {"--split", "not a duration from 1s to 24h, such as 90s, 15m or 1h"};
      }
      return {};
    case 'd':
      line.duration = parse_duration(value);
      if (!line.duration) return {"--duration", "not a duration, such as 90s, 15m or 1h"};
      return {};
    case kSyncInterval:
      // Empty, as a service's settings may give it: the default.
      if (*value == '\0') return {};
      line.sync_interval = parse_interval(value);
      if (!line.sync_interval || *line.sync_interval < kShortestInterval || *line.sync_interval > kLongestInterval) {
        return {"--sync-interval", "not an interval from 100ms to 10m, such as 500ms or 5s"};
      }
      return {};
    case kKeepFree:
      if (!read_size(value, line.keep_free)) return {"--keep-free", kNotASize};
      // No file system is ever all free: such a limit would delete every file.
      if (line.keep_free && line.keep_free->percent == 100) {
        return {"--keep-free", "100% of the disk can never be free"};
      }
      return {};
    case kMaxUse:
      if (!read_size(value, line.max_use)) return {"--max-use", kNotASize};
      return {};
    case kMetrics:
      // Empty, as a service's settings may give it: no metrics.
      line.metrics = *value == '\0' ? nullptr : value;
      return {};
    case kLatency:
      // Empty, as a service's settings may give it: the default.
      if (*value == '\0') return {};
      line.latency = parse_interval(value);
      if (!line.latency || *line.latency < kShortestLatency || *line.latency > kLongestLatency) {
        return {"--latency", "not a latency from 20ms to 500ms, such as 40ms or 100ms"};
      }
      return {};
  }
  return {};
}

// A count of time with one of `units` after it, in the smallest unit:
// "90s", "15m", "500ms". Whole counts only, more than none, at most a
// thousand million of the smallest unit.
struct TimeUnit {
  const char* suffix;
  long long size;
};

template <std::size_t N>
std::optional<long long> parse_time(const char* text, const TimeUnit (&units)[N]) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  for (const TimeUnit& unit : units) {
    if (std::strcmp(end, unit.suffix) != 0) continue;
    if (errno != 0 || n <= 0 || n > 1'000'000'000LL / unit.size) return std::nullopt;
    return n * unit.size;
  }
  return std::nullopt;
}

}  // namespace

int usage_error(const ProgramInfo& program, const char* option, const char* why) {
  std::fprintf(stderr, "%s: %s: %s\n", program.name, option, why);
  std::fputs(program.usage, stderr);
  return 2;
}

std::optional<std::chrono::milliseconds> parse_interval(const char* text) {
  static constexpr TimeUnit kUnits[] = {{"", 1000}, {"s", 1000}, {"ms", 1}, {"m", 60'000}};
  const auto n = parse_time(text, kUnits);
  if (!n) return std::nullopt;
  return std::chrono::milliseconds(*n);
}

std::optional<SizeLimit> parse_size(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || n == 0) return std::nullopt;
  SizeLimit size;
  size.text = text;
  if (std::strcmp(end, "%") == 0) {
    if (n > 100) return std::nullopt;
    size.percent = static_cast<unsigned>(n);
    return size;
  }
  unsigned shift = 0;
  if (*end == 'K' || *end == 'k') shift = 10;
  if (*end == 'M') shift = 20;
  if (*end == 'G') shift = 30;
  if (*end == 'T') shift = 40;
  if ((shift == 0 && *end != '\0') || (shift > 0 && end[1] != '\0') || n > (~0ULL >> shift)) return std::nullopt;
  size.bytes = n << shift;
  return size;
}

std::optional<std::chrono::seconds> parse_duration(const char* text) {
  static constexpr TimeUnit kUnits[] = {{"", 1}, {"s", 1}, {"m", 60}, {"h", 3600}};
  const auto n = parse_time(text, kUnits);
  if (!n) return std::nullopt;
  return std::chrono::seconds(*n);
}


CommandLine read_command_line(int argc, char** argv, const ProgramInfo& program) {
  CommandLine line;
  line.device = program.default_device;

  static const option kAll[] = {
      {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion_},
      {"output", required_argument, nullptr, 'o'},  {"split", required_argument, nullptr, kSplit},
      {"duration", required_argument, nullptr, 'd'}, {"sync-interval", required_argument, nullptr, kSyncInterval},
      {"keep-free", required_argument, nullptr, kKeepFree}, {"max-use", required_argument, nullptr, kMaxUse},
      {"metrics", required_argument, nullptr, kMetrics}, {nullptr, 0, nullptr, 0}};
  static const option kSource[] = {
      {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion_},
      {"output", required_argument, nullptr, 'o'},  {"split", required_argument, nullptr, kSplit},
      {"duration", required_argument, nullptr, 'd'}, {"sync-interval", required_argument, nullptr, kSyncInterval},
      {"keep-free", required_argument, nullptr, kKeepFree}, {"max-use", required_argument, nullptr, kMaxUse},
      {"metrics", required_argument, nullptr, kMetrics}, {"latency", required_argument, nullptr, kLatency},
      {nullptr, 0, nullptr, 0}};
  static const option kWithMetrics[] = {{"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, kVersion_},
                                        {"metrics", required_argument, nullptr, kMetrics},
                                        {nullptr, 0, nullptr, 0}};
  static const option kPlain[] = {{"help", no_argument, nullptr, 'h'},
                                  {"version", no_argument, nullptr, kVersion_},
                                  {nullptr, 0, nullptr, 0}};
  const option* options = program.source ? kSource : program.recorder ? kAll : program.metrics ? kWithMetrics : kPlain;
  // Options anywhere, before or after the device, as GNU tools take them.
  const char* shorts = program.recorder ? ":ho:d:" : ":h";

  opterr = 0;  // the lines below say what is wrong, naming the program
  optind = 0;  // getopt starts over
  for (int c; (c = getopt_long(argc, argv, shorts, options, nullptr)) != -1;) {
    const char* given = argv[optind - 1];
    switch (c) {
      case 'h':
        std::fputs(program.usage, stdout);
        line.exit_code = printed_to_stdout();
        return line;
      case kVersion_:
        std::printf("%s %s\n", program.name, kVersion);
        line.exit_code = printed_to_stdout();
        return line;
      case ':':
        return refused(line, program, {given, "needs a value"});
      case '?':
        return refused(line, program, {given, "unknown option"});
      default:
        if (const Refusal refusal = read_value(c, optarg, line)) return refused(line, program, refusal);
        break;
    }
  }
  if (optind < argc && argv[optind][0] == '-') return refused(line, program, {argv[optind], "unknown option"});
  if (optind < argc) line.device = argv[optind];
  if (optind + 1 < argc) return refused(line, program, {argv[optind + 1], "more than one device"});
  return line;
}
