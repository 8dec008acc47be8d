// What every program does with -h, --help, --version and an unknown option;
// every value the documents give as an example is read as they say; the
// service records with its command line and its default settings.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "board_fixture.h"
#include "command_line.h"

namespace {

using namespace std::chrono_literals;

struct OptionCase {
  const char* program;
  std::vector<std::string> args;
  int status;
  const char* error;  // the line before the usage on stderr; none: the usage goes to stdout
};

class CommandLine : public BoardTest, public ::testing::WithParamInterface<OptionCase> {};

// A name by time whose file in progress, numbered, would be 256 characters.
const std::string kLongName(247, 'a');
constexpr const char kLatencyRefused[] =
    "blocksource: --latency: not a latency from 20ms to 500ms, such as 40ms or 100ms";
const std::string kLongNameRefused =
    "blockrec: --output: " + kLongName + ": a part of the name is too long for a file (256 of at most 255 characters)";

TEST_P(CommandLine, HelpGoesToStdoutAndABadOptionIsAUsageErrorThatSaysWhy) {
  const OptionCase& c = GetParam();
  auto child = start(c.program, c.args);
  const auto status = child->wait(milliseconds(10000));
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(c.status, status->code);
  const std::string out(child->out().begin(), child->out().end());
  const std::string usage = std::string("Usage: ") + c.program +
                            (std::string(c.program) != "rawgrab" ? " [OPTIONS] [DEVICE]\n" : " [DEVICE]\n");
  if (c.error == nullptr) {
    EXPECT_EQ(0u, out.rfind(usage, 0)) << out;
    EXPECT_EQ("", child->err());
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      EXPECT_LE(end - at, 80u) << "a line of the usage is wider than a terminal: " << out.substr(at, end - at);
    }
  } else {
    EXPECT_EQ(0u, child->err().rfind(std::string(c.error) + "\n" + usage, 0)) << child->err();
    EXPECT_EQ("", out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLine,
    ::testing::Values(OptionCase{"blockpipe", {"-h"}, 0, nullptr}, OptionCase{"blockpipe", {"--help"}, 0, nullptr},
                      OptionCase{"blockpipe", {"-x"}, 2, "blockpipe: -x: unknown option"},
                      OptionCase{"blockpipe", {"-o", "a.wav"}, 2, "blockpipe: -o: unknown option"},
                      OptionCase{"blockrec", {"--help"}, 0, nullptr},
                      OptionCase{"blockrec", {"--device"}, 2, "blockrec: --device: unknown option"},
                      OptionCase{"blockrec", {"--split=0"}, 2,
                                 "blockrec: --split: not a duration from 1s to 24h, such as 90s, 15m or 1h"},
                      OptionCase{"blockrec", {"--split", "25h"}, 2,
                                 "blockrec: --split: not a duration from 1s to 24h, such as 90s, 15m or 1h"},
                      OptionCase{"blockrec", {"-d", "1x"}, 2, "blockrec: --duration: not a duration, such as 90s, 15m or 1h"},
                      OptionCase{"blockrec", {"-o"}, 2, "blockrec: -o: needs a value"},
                      OptionCase{"blockrec", {"--output="}, 2, "blockrec: --output: the name is empty"},
                      OptionCase{"rawgrab", {"-h"}, 0, nullptr},
                      OptionCase{"rawgrab", {"-"}, 2, "rawgrab: -: unknown option"},
                      // Options after the device, as GNU tools take them.
                      OptionCase{"blockrec", {"/dev/ttyNONE", "--frobnicate"}, 2, "blockrec: --frobnicate: unknown option"},
                      OptionCase{"blockrec", {"/dev/ttyNONE", "-h"}, 0, nullptr},
                      OptionCase{"blockrec", {"/dev/ttyA", "/dev/ttyB"}, 2, "blockrec: /dev/ttyB: more than one device"},
                      OptionCase{"blockpipe", {"/dev/ttyA", "/dev/ttyB"}, 2, "blockpipe: /dev/ttyB: more than one device"},
                      OptionCase{"rawgrab", {"/dev/ttyA", "-x"}, 2, "rawgrab: -x: unknown option"},
                      // Names no file can take, refused before the device is opened.
                      OptionCase{"blockrec", {"-o", "take\n.wav", "/dev/ttyNONE"}, 2,
                                 "blockrec: --output: take\\n.wav: a file name may not hold a control character"},
                      OptionCase{"blockrec", {"-o", "%Y/%m/", "/dev/ttyNONE"}, 2,
                                 "blockrec: --output: %Y/%m/: the name ends in '/', a folder's"},
                      OptionCase{"blockrec", {"--sync-interval", "50ms"}, 2,
                                 "blockrec: --sync-interval: not an interval from 100ms to 10m, such as 500ms or 5s"},
                      OptionCase{"blockrec", {"--keep-free", "2X"}, 2, "blockrec: --keep-free: not a size, such as 2G, 500M or 10%"},
                      OptionCase{"blockrec", {"--max-use", "101%"}, 2, "blockrec: --max-use: not a size, such as 2G, 500M or 10%"},
                      OptionCase{"blockrec", {"--keep-free=100%", "--split", "1h", "-o", "%H.wav", "/dev/ttyNONE"}, 2,
                                 "blockrec: --keep-free: 100% of the disk can never be free"},
                      OptionCase{"blockrec", {"--keep-free", "1G", "-o", "take.wav", "/dev/ttyNONE"}, 2,
                                 "blockrec: --keep-free: deletes files by time only: give --split, or a NAME with conversions"},
                      OptionCase{"blockrec", {"--split", "1h", "-o", kLongName, "/dev/ttyNONE"}, 2,
                                 kLongNameRefused.c_str()},
                      // --metrics: for the programs that run long.
                      OptionCase{"blockpipe", {"--metrics"}, 2, "blockpipe: --metrics: needs a value"},
                      OptionCase{"rawgrab", {"--metrics=m.prom"}, 2, "rawgrab: --metrics=m.prom: unknown option"},
                      // --latency: the source's alone, from 20 ms to 500 ms.
                      OptionCase{"blocksource", {"--help"}, 0, nullptr},
                      OptionCase{"blocksource", {"--latency=19ms"}, 2, kLatencyRefused},
                      OptionCase{"blocksource", {"--latency", "501ms", "/dev/ttyNONE"}, 2, kLatencyRefused},
                      OptionCase{"blocksource", {"--latency=0.04s"}, 2, kLatencyRefused},
                      OptionCase{"blocksource", {"--latency"}, 2, "blocksource: --latency: needs a value"},
                      OptionCase{"blockrec", {"--latency=40ms"}, 2, "blockrec: --latency=40ms: unknown option"},
                      OptionCase{"blockpipe", {"--latency", "40ms"}, 2, "blockpipe: --latency: unknown option"}),
    [](const auto& tc) {
      std::string name = std::string(tc.param.program) + "_" + std::to_string(tc.index);
      return name;
    });

struct ExampleCase {
  const char* program;
  std::vector<std::string> args;
  const char* read_as;  // what the command line holds then, as said() says it
};

void PrintTo(const ExampleCase& c, std::ostream* out) {
  *out << c.program;
  for (const std::string& arg : c.args) *out << " '" << arg << "'";
}

class DocumentedExample : public ::testing::TestWithParam<ExampleCase> {};

// What a command line holds, in a few words: the options given, and the
// device when it is not the default; "refused" for a usage error.
std::string said(const ::CommandLine& line) {
  if (line.exit_code) return "refused";
  std::ostringstream out;
  auto size = [](const SizeLimit& limit) {
    return limit.percent > 0 ? std::to_string(limit.percent) + "%" : std::to_string(limit.bytes);
  };
  if (line.output_given) out << " output " << line.output;
  if (line.split) out << " split " << line.split->count() << "s";
  if (line.duration) out << " duration " << line.duration->count() << "s";
  if (line.sync_interval) out << " sync " << line.sync_interval->count() << "ms";
  if (line.keep_free) out << " keep-free " << size(*line.keep_free);
  if (line.max_use) out << " max-use " << size(*line.max_use);
  if (line.latency) out << " latency " << line.latency->count() << "ms";
  if (std::string(line.device) != "/dev/ttyESP32_A") out << " device " << line.device;
  const std::string words = out.str();
  return words.empty() ? words : words.substr(1);
}

// The examples of the man pages, the usage texts, the service's settings and
// the README, each read as the document says it is.
TEST_P(DocumentedExample, IsReadAsTheDocumentSays) {
  const ExampleCase& c = GetParam();
  const std::string name = c.program;
  const ProgramInfo program{.name = c.program, .default_device = "/dev/ttyESP32_A", .usage = "",
                            .recorder = name == "blockrec" || name == "blocksource",
                            .source = name == "blocksource"};
  std::vector<std::string> words{name};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  EXPECT_EQ(c.read_as, said(read_command_line(static_cast<int>(words.size()), argv.data(), program)));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentedExample,
    ::testing::Values(
        // blockrec(1) and blockrec --help.
        ExampleCase{"blockrec", {"--split", "1h", "-o", "%Y-%m-%d/%H%M%S.wav"},
                    "output %Y-%m-%d/%H%M%S.wav split 3600s"},
        ExampleCase{"blockrec", {"--split", "15m"}, "split 900s"},
        ExampleCase{"blockrec", {"--split=6h"}, "split 21600s"},
        ExampleCase{"blockrec", {"--split=24h"}, "split 86400s"},
        ExampleCase{"blockrec", {"-d", "10m", "-o", "take.wav"}, "output take.wav duration 600s"},
        ExampleCase{"blockrec", {"-d", "90"}, "duration 90s"},
        ExampleCase{"blockrec", {"-d", "90s"}, "duration 90s"},
        ExampleCase{"blockrec", {"--duration=15m"}, "duration 900s"},
        ExampleCase{"blockrec", {"-d", "1h"}, "duration 3600s"},
        ExampleCase{"blockrec", {"--sync-interval", "100ms"}, "sync 100ms"},
        ExampleCase{"blockrec", {"--sync-interval", "500ms"}, "sync 500ms"},
        ExampleCase{"blockrec", {"--sync-interval", "5s"}, "sync 5000ms"},
        ExampleCase{"blockrec", {"--sync-interval", "1m"}, "sync 60000ms"},
        ExampleCase{"blockrec", {"--sync-interval=10m"}, "sync 600000ms"},
        ExampleCase{"blockrec", {"--sync-interval="}, ""},
        ExampleCase{"blockrec", {"--sync-interval", "99ms"}, "refused"},
        ExampleCase{"blockrec", {"--sync-interval", "11m"}, "refused"},
        ExampleCase{"blockrec", {"--split", "86401"}, "refused"},
        ExampleCase{"blockrec", {"--keep-free", "2G"}, "keep-free 2147483648"},
        ExampleCase{"blockrec", {"--max-use", "500M"}, "max-use 524288000"},
        ExampleCase{"blockrec", {"--keep-free=10%", "--max-use=100%"}, "keep-free 10% max-use 100%"},
        ExampleCase{"blockrec", {"--max-use", "64K"}, "max-use 65536"},
        ExampleCase{"blockrec", {"--keep-free", "1T"}, "keep-free 1099511627776"},
        ExampleCase{"blockrec", {"--keep-free", "1000000"}, "keep-free 1000000"},
        ExampleCase{"blockrec", {"--keep-free=", "--max-use="}, ""},
        ExampleCase{"blockrec", {"--keep-free", "100%"}, "refused"},
        ExampleCase{"blockrec", {"/dev/ttyUSB0"}, "device /dev/ttyUSB0"},
        // The service: its ExecStart with the default settings, and the
        // values its settings file and the README give.
        ExampleCase{"blockrec",
                    {"--split=1h", "--output=%Y-%m-%d/%H%M%SZ.flac", "--keep-free=", "--max-use=", "--sync-interval=",
                     "/dev/ttyESP32_A"},
                    "output %Y-%m-%d/%H%M%SZ.flac split 3600s"},
        ExampleCase{"blockrec", {"--output=%Y-%m-%d/%H%M%SZ.wav"}, "output %Y-%m-%d/%H%M%SZ.wav"},
        ExampleCase{"blockrec", {"--split=15m", "--keep-free=2G", "--max-use=80%", "--sync-interval=10s"},
                    "split 900s sync 10000ms keep-free 2147483648 max-use 80%"},
        // blocksource(1) and its user unit, once systemd has put in %h, %I and %%.
        ExampleCase{"blocksource", {"--split", "1h", "-o", "%Y-%m-%d/%H%M%S.flac"},
                    "output %Y-%m-%d/%H%M%S.flac split 3600s"},
        ExampleCase{"blocksource",
                    {"--split=1h", "-o", "/home/u/Recordings/ttyESP32_A/%Y-%m-%d/%H%M%S.flac", "/dev/ttyESP32_A"},
                    "output /home/u/Recordings/ttyESP32_A/%Y-%m-%d/%H%M%S.flac split 3600s"},
        ExampleCase{"blocksource", {"--latency=40ms"}, "latency 40ms"},
        ExampleCase{"blocksource", {"--latency", "20ms", "-o", "take.wav"}, "output take.wav latency 20ms"},
        ExampleCase{"blocksource", {"--latency=500ms"}, "latency 500ms"},
        ExampleCase{"blocksource", {"--latency=100ms"}, "latency 100ms"},
        ExampleCase{"blocksource", {"--latency="}, ""},
        ExampleCase{"blocksource", {"--latency=1s"}, "refused"},
        ExampleCase{"blockrec", {"--latency=40ms"}, "refused"},
        // blockpipe(1) and rawgrab(1).
        ExampleCase{"blockpipe", {"/dev/ttyUSB0"}, "device /dev/ttyUSB0"},
        ExampleCase{"rawgrab", {"/dev/ttyACM1"}, "device /dev/ttyACM1"}),
    [](const auto& tc) { return std::string(tc.param.program) + "_" + std::to_string(tc.index); });

// The settings of the service's file (debian/serial-capture.blockrec.default):
// its NAME=value lines.
std::map<std::string, std::string> service_settings() {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/debian/serial-capture.blockrec.default");
  std::map<std::string, std::string> settings;
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

// The words of the unit's ExecStart (debian/serial-capture.blockrec@.service),
// as systemd makes them: its lines joined, each ${NAME} replaced by that
// setting, empty ones too, and /dev/%I by `device`.
std::vector<std::string> service_command(const std::map<std::string, std::string>& settings,
                                         const std::string& device) {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/debian/serial-capture.blockrec@.service");
  std::string command;
  for (std::string line; std::getline(in, line);) {
    if (command.empty() && line.rfind("ExecStart=", 0) != 0) continue;
    const bool goes_on = !line.empty() && line.back() == '\\';
    if (goes_on) line.pop_back();
    command += (command.empty() ? line.substr(line.find('=') + 1) : line) + " ";
    if (!goes_on) break;
  }
  std::vector<std::string> words;
  std::istringstream split(command);
  for (std::string word; split >> word;) {
    for (const auto& [name, value] : settings) {
      const std::string reference = "${" + name + "}";
      if (const auto at = word.find(reference); at != std::string::npos) word.replace(at, reference.size(), value);
    }
    words.push_back(word == "/dev/%I" ? device : word);
  }
  return words;
}

class Service : public BoardTest {};

// The service's blockrec as systemd starts it with the settings as they
// come: the empty limits and the empty sync interval are no limit and the
// default, and the board is recorded into its file named by the UTC time.
TEST_F(Service, RecordsWithTheUnitsCommandLineAndTheDefaultSettings) {
  auto settings = service_settings();
  ASSERT_EQ(1u, settings.count("KEEP_FREE")) << "the settings file was not read";
  // The metrics go into the test's own folder as they would into
  // node_exporter's, never into this machine's.
  ASSERT_EQ("/var/lib/prometheus/node-exporter/", settings["METRICS"]);
  std::filesystem::create_directory(dir / "textfile");
  settings["METRICS"] = dir / "textfile" + "/";
  std::vector<std::string> words = service_command(settings, board.path());
  ASSERT_GE(words.size(), 2u);
  ASSERT_EQ("/usr/bin/blockrec", words.front());
  Launch launch;
  for (const auto& [name, value] : settings) launch.env.push_back(name + "=" + value);  // as EnvironmentFile= does
  auto child = start("blockrec", std::vector<std::string>(words.begin() + 1, words.end()), launch);
  if (!board.wait_until_raw(5s)) {
    child->wait(1s);
    FAIL() << "blockrec never set the board up:\n" << child->err();
  }
  int sent = 0;
  stream_for(board, 1s, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  const auto status = child->wait(10s);

  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << child->err();
  std::smatch saved;
  const std::string err = child->err();
  ASSERT_TRUE(std::regex_search(err, saved, std::regex("Saved ([0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9]{6}Z\\.flac) with " +
                                                       std::to_string(sent * 512) + " bytes of audio\n")))
      << err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / saved[1].str()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / ("textfile/blockrec-" + std::filesystem::path(board.path()).filename().string() + ".prom")));
}

class Version : public BoardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Version, IsTheNameAndTheProjectsVersionOnStdout) {
  auto child = start(GetParam(), {"--version"});
  const auto status = child->wait(milliseconds(10000));
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);
  EXPECT_EQ(std::string(GetParam()) + " " + CAPTURE_VERSION + "\n",
            std::string(child->out().begin(), child->out().end()));
  EXPECT_EQ("", child->err());
}

INSTANTIATE_TEST_SUITE_P(Programs, Version, ::testing::Values("blockpipe", "blockrec", "rawgrab"),
                         [](const auto& tc) { return std::string(tc.param); });

struct UnwritableCase {
  const char* program;
  const char* arg;
  bool stdout_closed;  // otherwise stdout is /dev/full
  const char* line;
};

class UnwritableOutput : public BoardTest, public ::testing::WithParamInterface<UnwritableCase> {};

// What was asked for never reached anyone: that is a failure, said plainly.
TEST_P(UnwritableOutput, IsAFailure) {
  const UnwritableCase& c = GetParam();
  Launch launch;
  if (c.stdout_closed) {
    launch.closed = {1};
  } else {
    launch.stdout_path = "/dev/full";
  }
  auto child = start(c.program, {c.arg}, launch);
  const auto status = child->wait(milliseconds(10000));
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ(c.line, child->err());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableOutput,
    ::testing::Values(UnwritableCase{"blockrec", "--help", false, "fflush: No space left on device\n"},
                      UnwritableCase{"rawgrab", "--version", false, "fflush: No space left on device\n"},
                      UnwritableCase{"blockpipe", "--help", true, "fflush: Bad file descriptor\n"},
                      UnwritableCase{"blockrec", "--version", true, "fflush: Bad file descriptor\n"}),
    [](const auto& tc) { return std::string(tc.param.program) + "_" + std::to_string(tc.index); });

}  // namespace
