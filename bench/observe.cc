#include "observe.h"

#include <sys/syscall.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

double cpu_seconds_of(pid_t pid) {
  clockid_t clock{};
  if (clock_getcpuclockid(pid, &clock) != 0) return -1;
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

// The parent of process `pid`, from /proc/PID/stat ("pid (comm) state ppid
// ..."; comm may hold spaces); -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long ppid = -1;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 16; ++depth) {
    pid = parent_of(pid);
    if (pid == ancestor) return true;
  }
  return false;
}

}  // namespace

pid_t descendant_running(pid_t ancestor, const std::string& program, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(program);
  for (;;) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code exe_ec;
      if (std::filesystem::read_symlink(entry.path() / "exe", exe_ec) != wanted || exe_ec) continue;
      const auto pid = static_cast<pid_t>(std::stol(name));
      if (descends_from(pid, ancestor)) return pid;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

bool wait_until_reading(pid_t pid, int fd, milliseconds timeout) {
  // "NR 0xARG1 ...": the number of the call it is blocked in, then its arguments.
  char want[64];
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
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    if (found >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

