#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const Launch& launch, char* const* argv, char* const* envp, int out_w,
                             int err_w) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  for (int sig : launch.ignored_signals) signal(sig, SIG_IGN);
  if (launch.file_size_limit) {
    const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  dup2(launch.stdin_fd >= 0 ? launch.stdin_fd : open("/dev/null", O_RDONLY), 0);
  if (launch.stdout_fd >= 0) {
    dup2(launch.stdout_fd, 1);
  } else if (!launch.stdout_file.empty()) {
    const int out = open(launch.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
  } else {
    dup2(out_w, 1);
  }
  if (launch.stderr_fd >= 0) {
    dup2(launch.stderr_fd, 2);
  } else if (!launch.stderr_file.empty()) {
    const int err = open(launch.stderr_file.c_str(), O_WRONLY | O_NOCTTY);
    dup2(err, 2);
  } else {
    dup2(err_w, 2);
  }
  close_range(3, ~0U, 0);
  for (int fd : launch.closed) close(fd);
  if (chdir(launch.cwd.c_str()) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

// The test's own environment with the launch's additions after it, made
// before fork: the child may not allocate.
std::vector<std::string> environment_of(const Launch& launch) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), launch.env.begin(), launch.env.end());
  return env;
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) {
  std::vector<char*> argv;
  for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = environment_of(launch);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out[2], err[2];
  make_pipe(out);
  make_pipe(err);
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) exec_child(launch, argv.data(), envp.data(), out[1], err[1]);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Waits up to `timeout` for output and reads all that is there. Returns
// whether anything arrived.
bool ChildProcess::pump(milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return false;
  bool any = false;
  std::uint8_t buf[65536];
  ssize_t n;
  while ((n = read(out_fd_, buf, sizeof buf)) > 0) {
    out_.insert(out_.end(), buf, buf + n);
    any = true;
  }
  while ((n = read(err_fd_, buf, sizeof buf)) > 0) {
    const auto now = Clock::now();
    err_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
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

std::vector<StderrLine> ChildProcess::err_lines() const { return lines_; }

int ChildProcess::count_in_stderr(const std::string& text) const {
  int count = 0;
  for (std::size_t at = err_.find(text); at != std::string::npos; at = err_.find(text, at + 1)) {
    ++count;
  }
  return count;
}

void ChildProcess::close_stdout() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

void ChildProcess::send_signal(int sig) { kill(pid_, sig); }

std::optional<ExitStatus> ChildProcess::wait(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      ExitStatus s;
      s.exited = WIFEXITED(raw);
      s.code = s.exited ? WEXITSTATUS(raw) : -1;
      s.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
      status_ = s;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    pump(milliseconds(5));
  }
  while (pump(milliseconds(0))) {
  }
  return status_;
}

std::vector<std::string> program(const std::string& name) {
  std::vector<std::string> args;
  std::istringstream launcher(CAPTURE_TEST_LAUNCHER);
  for (std::string part; std::getline(launcher, part, '|');) {
    if (!part.empty()) args.push_back(part);
  }
  args.push_back(std::string(CAPTURE_BIN_DIR) + "/" + name);
  return args;
}
