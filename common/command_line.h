// The command line shared by the capture programs: an optional device path.
//
//   prog [DEVICE]      use DEVICE instead of the program's default
//   prog -h | --help   print the usage on stdout and exit 0
//   prog --version     print "prog VERSION" on stdout and exit 0
//
// Either exits 1 instead, after the "fflush" perror line, when stdout cannot
// take the text (a full disk, a closed stdout).
//
// Any other first argument that starts with '-' is a usage error (usage on
// stderr, exit 2): no device path starts with '-'. Arguments after the first
// are ignored.
#pragma once

#include <optional>

struct CommandLine {
  const char* device = nullptr;
  std::optional<int> exit_code;  // set when the program should exit at once
};

// The project's version, from its build (the CMake project's version).
inline constexpr const char* kVersion = CAPTURE_VERSION;

// `name` is the program's name for --version; `usage` is the whole text
// printed for -h and for a usage error.
CommandLine read_command_line(int argc, char** argv, const char* name, const char* default_device,
                              const char* usage);
