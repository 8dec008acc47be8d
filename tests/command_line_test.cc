// What every program does with -h, --help, --version and an unknown option.
#include <gtest/gtest.h>

#include "board_fixture.h"

namespace {

struct OptionCase {
  const char* program;
  std::vector<std::string> args;
  int status;
  const char* error;  // the line before the usage on stderr; none: the usage goes to stdout
};

class CommandLine : public BoardTest, public ::testing::WithParamInterface<OptionCase> {};

// A name by time whose file in progress, numbered, would be 256 characters.
const std::string kLongName(247, 'a');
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
                            (std::string(c.program) == "blockrec" ? " [OPTIONS] [DEVICE]\n" : " [DEVICE]\n");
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
                                 kLongNameRefused.c_str()}),
    [](const auto& tc) {
      std::string name = std::string(tc.param.program) + "_" + std::to_string(tc.index);
      return name;
    });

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
