#include "port_interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console.h"

namespace {

// Shared with the signal handler: plain int-sized values it reads whole.
volatile std::sig_atomic_t end_of_file = -1;
volatile std::sig_atomic_t watched_port = -1;

}  // namespace

bool prepare_port_interrupt() {
  if (end_of_file >= 0) return true;
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say_failed("open");
    return false;
  }
  end_of_file = fd;
  return true;
}

void watch_port(int fd) { watched_port = fd; }

void unwatch_port() { watched_port = -1; }

void interrupt_port_read() {
  const int port = watched_port;
  if (port < 0 || end_of_file < 0) return;
  const int saved = errno;
  dup2(end_of_file, port);
  errno = saved;
}
