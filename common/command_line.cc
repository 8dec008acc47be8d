#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "console.h"

namespace {

// The exit status after printing what was asked for on stdout: 0, or 1 after
// a perror line when it could not be written (a full disk, a closed stdout).
int printed_to_stdout() {
  if (std::fflush(stdout) == 0) return 0;
  say_failed("fflush");
  return 1;
}

}  // namespace

CommandLine read_command_line(int argc, char** argv, const char* name, const char* default_device,
                              const char* usage) {
  CommandLine line;
  line.device = default_device;
  if (argc < 2) return line;

  const char* first = argv[1];
  if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0) {
    std::fputs(usage, stdout);
    line.exit_code = printed_to_stdout();
  } else if (std::strcmp(first, "--version") == 0) {
    std::printf("%s %s\n", name, kVersion);
    line.exit_code = printed_to_stdout();
  } else if (first[0] == '-') {
    std::fputs(usage, stderr);
    line.exit_code = 2;
  } else {
    line.device = first;
  }
  return line;
}
