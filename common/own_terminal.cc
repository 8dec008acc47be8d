#include "own_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <initializer_list>

#include "console.h"
#include "unique_fd.h"

namespace {

// The device number of `fd` when it is a terminal.
bool terminal_device(int fd, dev_t& device) {
  struct stat st {};
  if (isatty(fd) != 1 || fstat(fd, &st) != 0) return false;
  device = st.st_rdev;
  return true;
}

}  // namespace

bool is_own_terminal(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  dev_t device = 0;
  const UniqueFd controlling(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (controlling && st.st_rdev == makedev(5, 0)) return true;  // /dev/tty itself
  if (controlling && terminal_device(controlling.get(), device) && device == st.st_rdev) return true;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (terminal_device(fd, device) && device == st.st_rdev) return true;
  }
  return false;
}

bool refuse_own_terminal(const char* path) {
  if (!is_own_terminal(path)) return false;
  say("Device %s is the terminal this program runs on\n", path);
  return true;
}
