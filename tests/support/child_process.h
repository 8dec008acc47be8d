// A program under test, started with the one launcher (testing/process.h),
// whose stdout and stderr the test reads: each is a pipe, unless the launch
// gives it a place of its own (a file, /dev/full, a terminal). stdin is
// /dev/null unless the launch says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "unique_fd.h"

struct StderrLine {
  Clock::time_point at;
  std::string text;  // with its newline
};

class ChildProcess {
 public:
  explicit ChildProcess(Launch launch);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return process_->pid(); }

  // Reads until stderr holds `text` `count` times, or the timeout passes.
  bool wait_for_stderr(const std::string& text, milliseconds timeout, int count = 1);
  // Reads until stdout has at least `n` bytes, or the timeout passes.
  bool wait_for_stdout(std::size_t n, milliseconds timeout);
  // Reads whatever arrives for `period`.
  void collect_for(milliseconds period);

  const std::string& err() const { return err_; }
  const std::vector<std::uint8_t>& out() const { return out_; }
  const std::vector<StderrLine>& err_lines() const { return lines_; }
  int count_in_stderr(const std::string& text) const;

  // The consumer of stdout goes away: the pipe's reading end is closed.
  void close_stdout() { out_pipe_.reset(); }

  void send_signal(int sig) { process_->send_signal(sig); }
  // Waits for the child to end, reading its output meanwhile.
  std::optional<ExitStatus> wait(milliseconds timeout);

 private:
  bool pump(milliseconds timeout);

  UniqueFd out_pipe_;  // reading ends
  UniqueFd err_pipe_;
  std::unique_ptr<Process> process_;  // a child still running is killed with it
  std::string err_;
  std::vector<StderrLine> lines_;
  std::string partial_line_;
  std::vector<std::uint8_t> out_;
};

// The test's own path to a built program, with the launcher (an emulator,
// when the programs are cross-built) in front of it.
std::vector<std::string> program(const std::string& name);
