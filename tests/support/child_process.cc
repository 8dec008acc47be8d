/*
 * Runs a child with stdout and stderr on pipes, unless the launch places them elsewhere, and
 * gathers what it prints. Output moves from the pipes into the buffers only inside pump(), so the
 * waiting methods call it in short steps, and the buffers hold nothing newer than the last call.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>
#include <utility>

#include "fail.h"

namespace {

// A pipe whose reading end the test keeps, without blocking; the writing end
// is for the child.
UniqueFd pipe_to_test(UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  // Lets pump() read until a pipe is empty without blocking on a quiet child.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  write_end.reset(fds[1]);
  return UniqueFd(fds[0]);
}

}  // namespace

ChildProcess::ChildProcess(Launch launch) {
  // These writing ends close when the constructor returns, after the child has its own; held open
  // here, they would keep the pipes from reaching end of file.
  UniqueFd out_w, err_w;
  if (launch.stdout_fd < 0 && launch.stdout_path.empty()) {
    out_pipe_ = pipe_to_test(out_w);
    launch.stdout_fd = out_w.get();
  }
  if (launch.stderr_fd < 0 && launch.stderr_path.empty()) {
    err_pipe_ = pipe_to_test(err_w);
    launch.stderr_fd = err_w.get();
  }
  process_ = std::make_unique<Process>(launch);
}

// Waits up to `timeout` for output and reads all that is there. Returns
// whether anything arrived.
bool ChildProcess::pump(milliseconds timeout) {
  pollfd fds[2] = {{out_pipe_.get(), POLLIN, 0}, {err_pipe_.get(), POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return false;
  bool any = false;
  std::uint8_t buf[65536];
  ssize_t n;
  while (out_pipe_ && (n = read(out_pipe_.get(), buf, sizeof buf)) > 0) {
    out_.insert(out_.end(), buf, buf + n);
    any = true;
  }
  while (err_pipe_ && (n = read(err_pipe_.get(), buf, sizeof buf)) > 0) {
    const auto now = Clock::now();
    err_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    // A line may come in pieces: "ab" and then "c\n" make one entry, stamped with the time of the
    // second read.
    for (ssize_t i = 0; i < n; ++i) {
      partial_line_ += static_cast<char>(buf[i]);
      if (buf[i] == '\n') lines_.push_back({now, std::exchange(partial_line_, {})});
    }
    any = true;
  }
  return any;
}

bool ChildProcess::wait_for_stderr(const std::string& text, milliseconds timeout, int count) {
  const auto deadline = Clock::now() + timeout;
  while (count_in_stderr(text) < count) {
    if (Clock::now() >= deadline) return false;
    pump(milliseconds(10));
  }
  return true;
}

bool ChildProcess::wait_for_stdout(std::size_t n, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (out_.size() < n) {
    if (Clock::now() >= deadline) return false;
    pump(milliseconds(10));
  }
  return true;
}

void ChildProcess::collect_for(milliseconds period) {
  const auto deadline = Clock::now() + period;
  while (Clock::now() < deadline) pump(milliseconds(10));
}

int ChildProcess::count_in_stderr(const std::string& text) const {
  int count = 0;
  // Steps on by one, so overlapping matches count: "aa" is found twice in "aaa".
  for (std::size_t at = err_.find(text); at != std::string::npos; at = err_.find(text, at + 1)) {
    ++count;
  }
  return count;
}

std::optional<ExitStatus> ChildProcess::wait(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!process_->wait(milliseconds(0))) {
    if (Clock::now() >= deadline) return std::nullopt;
    pump(milliseconds(5));
  }
  // The child may have written just before it ended, so what is left in the pipes is drained here.
  while (pump(milliseconds(0))) {
  }
  return process_->ended();
}

std::vector<std::string> program(const std::string& name) {
  std::vector<std::string> args;
  std::istringstream launcher(CAPTURE_TEST_LAUNCHER);
  // A launcher of "a|-b" gives two arguments ahead of the program's path; empty parts are dropped.
  for (std::string part; std::getline(launcher, part, '|');) {
    if (!part.empty()) args.push_back(part);
  }
  args.push_back(std::string(CAPTURE_BIN_DIR) + "/" + name);
  return args;
}
