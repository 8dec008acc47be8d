#include "command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace {

enum LongOnly { kSplit = 256, kVersion_, kSyncInterval, kKeepFree, kMaxUse };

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

// Reads a recorder's DURATION value into `into`; false on a bad one.
bool read_duration(const char* text, std::optional<std::chrono::seconds>& into) {
  into = parse_duration(text);
  return into.has_value();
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
      {nullptr, 0, nullptr, 0}};
  static const option kPlain[] = {{"help", no_argument, nullptr, 'h'},
                                  {"version", no_argument, nullptr, kVersion_},
                                  {nullptr, 0, nullptr, 0}};
  const option* options = program.recorder ? kAll : kPlain;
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
      case 'o':
        if (*optarg == '\0') {
          line.exit_code = usage_error(program, "--output", "the name is empty");
          return line;
        }
        line.output = optarg;
        line.output_given = true;
        break;
      case kSplit:
        if (!read_duration(optarg, line.split) || *line.split > kLongestSplit) {
          line.exit_code = usage_error(program, "--split", "not a duration from 1s to 24h, such as 90s, 15m or 1h");
          return line;
        }
        break;
      case 'd':
        if (!read_duration(optarg, line.duration)) {
          line.exit_code = usage_error(program, "--duration", "not a duration, such as 90s, 15m or 1h");
          return line;
        }
        break;
      case kSyncInterval:
        // Empty, as a service's settings may give it: the default.
        if (*optarg == '\0') break;
        line.sync_interval = parse_interval(optarg);
        if (!line.sync_interval || *line.sync_interval < kShortestInterval || *line.sync_interval > kLongestInterval) {
          line.exit_code = usage_error(program, "--sync-interval", "not an interval from 100ms to 10m, such as 500ms or 5s");
          return line;
        }
        break;
      case kKeepFree:
      case kMaxUse: {
        // An empty SIZE is no limit, as a service's settings may give it.
        auto& limit = c == kKeepFree ? line.keep_free : line.max_use;
        limit = *optarg == '\0' ? std::nullopt : parse_size(optarg);
        if (*optarg != '\0' && !limit) {
          line.exit_code = usage_error(program, c == kKeepFree ? "--keep-free" : "--max-use",
                                       "not a size, such as 2G, 500M or 10%");
          return line;
        }
        break;
      }
      case ':':
        line.exit_code = usage_error(program, given, "needs a value");
        return line;
      default:
        line.exit_code = usage_error(program, given, "unknown option");
        return line;
    }
  }
  if (optind < argc) {
    if (argv[optind][0] == '-') {
      line.exit_code = usage_error(program, argv[optind], "unknown option");
      return line;
    }
    line.device = argv[optind];
  }
  if (optind + 1 < argc) line.exit_code = usage_error(program, argv[optind + 1], "more than one device");
  return line;
}
