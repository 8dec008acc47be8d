// Runs one of the programs as a child process, the way a user's shell would,
// and watches what it prints.
//
// stdin is /dev/null; stdout and stderr are pipes that the test reads (or
// stdout goes to a file, /dev/full say). Signal dispositions start at their
// defaults, except those the launch asks to be ignored.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Launch {
  std::vector<std::string> args;  // args[0] is the program's path
  std::string cwd = ".";
  int stdin_fd = -1;        // -1: /dev/null
  int stdout_fd = -1;       // a pipe into another program, say
  std::string stdout_file;  // neither: a pipe read by the test
  std::string stderr_file;  // empty: a pipe read by the test; a terminal, say
  int stderr_fd = -1;       // or this descriptor: a pipe nobody reads, say
  std::vector<int> closed;  // standard descriptors the program starts without
  std::vector<std::string> env;  // NAME=value, added to the test's environment
  std::vector<int> ignored_signals;
  std::optional<rlim_t> file_size_limit;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit status, when exited
  int signal = 0;       // the signal that ended it, otherwise
};

struct StderrLine {
  Clock::time_point at;
  std::string text;  // with its newline
};

class ChildProcess {
 public:
  explicit ChildProcess(const Launch& launch);
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads until stderr holds `text` `count` times, or the timeout passes.
  bool wait_for_stderr(const std::string& text, milliseconds timeout, int count = 1);
  // Reads until stdout has at least `n` bytes, or the timeout passes.
  bool wait_for_stdout(std::size_t n, milliseconds timeout);
  // Reads whatever arrives for `period`.
  void collect_for(milliseconds period);

  const std::string& err() const { return err_; }
  const std::vector<std::uint8_t>& out() const { return out_; }
  std::vector<StderrLine> err_lines() const;
  int count_in_stderr(const std::string& text) const;

  // The consumer of stdout goes away: the pipe's reading end is closed.
  void close_stdout();

  void send_signal(int sig);
  // Waits for the child to end, reading its output meanwhile.
  std::optional<ExitStatus> wait(milliseconds timeout);

 private:
  bool pump(milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<ExitStatus> status_;
  std::string err_;
  std::vector<StderrLine> lines_;
  std::string partial_line_;
  std::vector<std::uint8_t> out_;
};

// The test's own path to a built program, with the launcher (an emulator,
// when the programs are cross-built) in front of it.
std::vector<std::string> program(const std::string& name);
