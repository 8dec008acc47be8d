#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>

#include "fail.h"

namespace {

bool is_executable(const std::string& path) {
  struct stat st {};
  // A directory can pass the X_OK test too, so the file type is checked first.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Everything the child needs, made before fork: between fork and exec the
// child may not allocate.
struct Prepared {
  std::vector<std::string> env;
  // These arrays point into the strings of launch.args and env, which must stay unchanged until
  // exec.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Whether the launch sets the variable of `setting` ("NAME=value") itself.
bool set_by(const Launch& launch, std::string_view setting) {
  const std::string_view name = setting.substr(0, setting.find('=') + 1);
  return std::any_of(launch.env.begin(), launch.env.end(),
                     [name](const std::string& own) { return own.compare(0, name.size(), name) == 0; });
}

// The test's environment, but for what the launch sets, which replaces it:
// a program reads the first of two settings of one name.
void prepare(const Launch& launch, Prepared& p) {
  for (char** e = environ; *e != nullptr; ++e) {
    if (!set_by(launch, *e)) p.env.emplace_back(*e);
  }
  p.env.insert(p.env.end(), launch.env.begin(), launch.env.end());
  for (const std::string& a : launch.args) p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  for (const std::string& e : p.env) p.envp.push_back(const_cast<char*>(e.c_str()));
  p.envp.push_back(nullptr);
}

int open_output(const std::string& path) {
  if (path.empty()) return open("/dev/null", O_WRONLY);
  // With O_APPEND, stdout and stderr may name the same file: each has its own offset, and without
  // it they would write over each other.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOCTTY, 0644);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const Launch& launch, const Prepared& p) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : launch.blocked_signals) sigaddset(&mask, sig);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  // Exec itself resets caught signals but keeps ignored ones ignored, so the caller's ignored
  // SIGPIPE, say, would otherwise carry over.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  for (int sig : launch.ignored_signals) signal(sig, SIG_IGN);
  if (launch.file_size_limit) {
    const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }

  const int in = launch.stdin_fd >= 0 ? launch.stdin_fd : open("/dev/null", O_RDONLY);
  const int out = launch.stdout_fd >= 0 ? launch.stdout_fd : open_output(launch.stdout_path);
  const int err = launch.stderr_fd >= 0 ? launch.stderr_fd : open_output(launch.stderr_path);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  // Each descriptor goes to its place in turn; one that already sits on a
  // later target is moved out of the way first.
  const int moved_out = out < 1 ? fcntl(out, F_DUPFD, 3) : out;
  // With out 2 and err 1, err is copied to 3 or above before dup2 puts out on 1, which would
  // otherwise destroy it.
  const int moved_err = err < 2 ? fcntl(err, F_DUPFD, 3) : err;
  if (in != 0 && dup2(in, 0) < 0) _exit(126);
  if (moved_out != 1 && dup2(moved_out, 1) < 0) _exit(126);
  if (moved_err != 2 && dup2(moved_err, 2) < 0) _exit(126);
  // A descriptor dup2'ed onto itself keeps its close-on-exec flag.
  for (int fd = 0; fd < 3; ++fd) fcntl(fd, F_SETFD, 0);
  // Only a session leader can take a controlling terminal, so setsid comes first, and stdin must
  // already be in place.
  if (launch.controlling_terminal && (setsid() < 0 || ioctl(0, TIOCSCTTY, 0) != 0)) _exit(126);
  close_range(3, ~0U, 0);
  for (int fd : launch.closed) close(fd);
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
  execve(p.argv[0], p.argv.data(), p.envp.data());
  _exit(127);
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return is_executable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable(candidate)) return candidate;
  }
  return "";
}

Process::Process(const Launch& launch) {
  Prepared p;
  prepare(launch, p);
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) exec_child(launch, p);
}

Process::~Process() {
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Process::send_signal(int sig) const {
  if (!ended_) ::kill(pid_, sig);
}

std::optional<ExitStatus> Process::wait(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ended_) {
    int raw = 0;
    rusage ru{};
    const pid_t r = ::wait4(pid_, &raw, WNOHANG, &ru);
    if (r == pid_) {
      ExitStatus e;
      e.exited = WIFEXITED(raw);
      e.code = e.exited ? WEXITSTATUS(raw) : -1;
      e.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
      e.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
      ended_ = e;
      break;
    }
    if (r < 0 && errno != EINTR) fail("wait4");
    // Checked after the child has been looked at, so a timeout of 0 makes one check without
    // sleeping.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min(milliseconds(2), timeout));
  }
  return ended_;
}
