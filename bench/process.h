// Starting the programs under measurement and watching them from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The full path of `name` on PATH (`name` itself when it holds a slash and
// exists); empty when there is none.
std::string find_program(const std::string& name);

struct Launch {
  std::vector<std::string> args;  // args[0] is a full path
  std::string cwd;                // empty: the driver's own
  int stdin_fd = -1;              // -1: /dev/null
  int stdout_fd = -1;             // -1: /dev/null
  std::string stderr_path;        // empty: /dev/null
};

struct Ended {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit status, when exited
  int signal = 0;       // the signal that ended it, otherwise
  double cpu_seconds = 0;  // user + system time, from wait4's rusage
};

// A child process with default signal dispositions, an empty signal mask and
// no descriptors beyond 0, 1 and 2. A child still running when the object goes
// away is killed and reaped.
class Process {
 public:
  explicit Process(const Launch& launch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int sig) const;

  // Waits for the child to end; nullopt when `timeout` passed first.
  std::optional<Ended> wait(milliseconds timeout);
  const std::optional<Ended>& ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  std::optional<Ended> ended_;
};

// CPU time (user + system, every thread) that process `pid` has used so far,
// in seconds, read from its CPU-time clock; negative when it cannot be read.
double cpu_seconds_of(pid_t pid);

// A child of process `parent`, waiting up to `timeout` for one to show up in
// /proc; -1 when none did.
pid_t child_of(pid_t parent, milliseconds timeout);

// Waits until process `pid` sits in a read(2) of descriptor `fd` (from
// /proc/PID/syscall).
bool wait_until_reading(pid_t pid, int fd, milliseconds timeout);

// The whole content of file `path` ("" when it cannot be read).
std::string read_text(const std::string& path);
// Waits until file `path` holds `text` at least `count` times.
bool wait_for_text(const std::string& path, const std::string& text, milliseconds timeout,
                   int count = 1);

