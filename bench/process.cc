/*
 * Forks and execs a program with its standard descriptors set up, then follows it until it is
 * reaped, and watches processes through their CPU clocks, /proc and the files they write. Process
 * holds the pid and the result of the one successful wait4; once that result is stored, no signal
 * or further wait goes to the pid. The waiting functions all poll: they test first, then look at
 * the deadline, then sleep a few milliseconds, so a zero timeout still makes one check.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const Launch& launch, char* const* argv) {
  // An exec keeps the signal mask and any ignored signals, so without this reset the program would
  // inherit them from the driver.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);

  const int in = launch.stdin_fd >= 0 ? launch.stdin_fd : open("/dev/null", O_RDONLY);
  const int out = launch.stdout_fd >= 0 ? launch.stdout_fd : open("/dev/null", O_WRONLY);
  const int err = launch.stderr_path.empty()
                      ? open("/dev/null", O_WRONLY)
                      : open(launch.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  // Each descriptor goes to its place in turn; one that already sits on a
  // later target is moved out of the way first.
  const int moved_out = out < 1 ? fcntl(out, F_DUPFD, 3) : out;
  // Targets are filled in the order 0, 1, 2. With err at 1, for example, the dup2 onto 1 below
  // would replace it before it reached 2, so it is first copied to 3 or higher.
  const int moved_err = err < 2 ? fcntl(err, F_DUPFD, 3) : err;
  if (in != 0 && dup2(in, 0) < 0) _exit(126);
  if (moved_out != 1 && dup2(moved_out, 1) < 0) _exit(126);
  if (moved_err != 2 && dup2(moved_err, 2) < 0) _exit(126);
  // A descriptor dup2'ed onto itself keeps its close-on-exec flag.
  for (int fd = 0; fd < 3; ++fd) fcntl(fd, F_SETFD, 0);
  // Must come after the dup2 calls, since the sources themselves may lie at 3 or above.
  close_range(3, ~0U, 0);
  // Runs after stderr_path is opened, so a relative stderr_path is resolved against the driver's
  // folder, not cwd.
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
  execv(argv[0], argv);
  // Reached only when execv fails. _exit skips the atexit handlers and stdio flushing that belong
  // to the parent's copy.
  _exit(127);
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return is_executable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry, as between the colons of "/bin::/usr/bin", stands for the current
    // directory.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable(candidate)) return candidate;
  }
  return "";
}

Process::Process(const Launch& launch) {
  // The pointer array is built before the fork because allocating memory in the child is not
  // async-signal-safe. It borrows the strings of launch.args, which outlive the exec.
  std::vector<char*> argv;
  for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) exec_child(launch, argv.data());
}

Process::~Process() {
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Process::send_signal(int sig) const {
  // After the reaping the kernel may give the pid to another process, so nothing is sent then.
  if (!ended_) ::kill(pid_, sig);
}

std::optional<Ended> Process::wait(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ended_) {
    int raw = 0;
    rusage ru{};
    // WNOHANG returns 0 while the child runs, which leads on to the deadline check. The child is
    // reaped here, so its usage is kept in ended_ and later calls return that copy.
    const pid_t r = ::wait4(pid_, &raw, WNOHANG, &ru);
    if (r == pid_) {
      Ended e;
      e.exited = WIFEXITED(raw);
      e.code = e.exited ? WEXITSTATUS(raw) : -1;
      e.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
      e.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
      ended_ = e;
      break;
    }
    if (r < 0 && errno != EINTR) fail("wait4");
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return ended_;
}

double cpu_seconds_of(pid_t pid) {
  clockid_t clock{};
  if (clock_getcpuclockid(pid, &clock) != 0) return -1;
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

pid_t child_of(pid_t parent, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // /proc/PID/stat: "pid (comm) state ppid ..."; comm may hold spaces.
      const std::string stat = read_text(entry.path().string() + "/stat");
      // The last parenthesis is taken because the name may contain some too: "12 (a) b) S 7"
      // leaves " S 7", state S and parent 7. A process that vanished during the scan reads as
      // empty and is skipped.
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long ppid = -1;
      rest >> state >> ppid;
      if (ppid == parent) return static_cast<pid_t>(std::stol(name));
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

bool wait_until_reading(pid_t pid, int fd, milliseconds timeout) {
  // "NR 0xARG1 ...": the number of the call it is blocked in, then its arguments.
  char want[64];
  // The trailing space ends the argument, so descriptor 1 (0x1) does not match 0x10. Only a match
  // at the very start of the file counts.
  std::snprintf(want, sizeof want, "%ld 0x%x ", static_cast<long>(SYS_read), static_cast<unsigned>(fd));
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = Clock::now() + timeout;
  while (read_text(path).rfind(want, 0) != 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool wait_for_text(const std::string& path, const std::string& text, milliseconds timeout,
                   int count) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::string all = read_text(path);
    int found = 0;
    // Stepping by one character counts overlapping matches too: "aa" occurs twice in "aaa". The
    // file is reread from its start each time, so count is a total, not the number of new matches.
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    if (found >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

