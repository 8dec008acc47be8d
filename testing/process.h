// The one launcher of child processes: a program under test or measurement,
// started the way a shell would start it, with what the caller chooses for
// its standard descriptors, environment, signals and limits.
//
// The child starts with default signal dispositions (but for those asked to
// be ignored), an empty signal mask (but for those asked to be blocked) and
// no descriptors beyond 0, 1 and 2 (but for those asked to be closed). A child still running when its Process
// goes away is killed and reaped.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Launch {
  std::vector<std::string> args;  // args[0] is the program's full path
  std::string cwd;                // empty: the caller's
  // Each standard descriptor is the descriptor given, or else the file given
  // (opened for writing: created and emptied, or a terminal as it is), or
  // else /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  std::string stdout_path;
  int stderr_fd = -1;
  std::string stderr_path;
  std::vector<int> closed;         // standard descriptors the program starts without
  std::vector<std::string> env;    // NAME=value, added to the caller's environment
  std::vector<int> ignored_signals;
  std::vector<int> blocked_signals;  // the signal mask the program starts with
  // A session of its own whose controlling terminal is stdin (a terminal),
  // as a login shell has: for job control.
  bool controlling_terminal = false;
  std::optional<rlim_t> file_size_limit;
};

struct ExitStatus {
  bool exited = false;     // false: ended by a signal
  int code = -1;           // exit status, when exited
  int signal = 0;          // the signal that ended it, otherwise
  double cpu_seconds = 0;  // user + system time, every thread, from wait4
};

class Process {
 public:
  explicit Process(const Launch& launch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int sig) const;

  // Waits up to `timeout` for the child to end; nullopt while it runs on.
  std::optional<ExitStatus> wait(milliseconds timeout);
  const std::optional<ExitStatus>& ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> ended_;
};

// The full path of `name` on PATH (`name` itself when it holds a slash and
// exists); empty when there is none.
std::string find_program(const std::string& name);
