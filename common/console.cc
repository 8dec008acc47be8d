#include "console.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "unique_fd.h"

namespace {

// The terminal, opened again without blocking, for the status line.
UniqueFd status_fd;
// Whether the terminal may show a status line that has not been cleared.
bool status_shown = false;

// Writes all of `n` bytes to stderr, trying again after an interruption.
void write_stderr(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // nowhere to report it
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Writes what snprintf made in `text` (`length` as it returned, cut to the
// `capacity` of the buffer).
void write_message(const char* text, int length, std::size_t capacity) {
  if (length <= 0) return;
  write_stderr(text, std::min(static_cast<std::size_t>(length), capacity - 1));
}

}  // namespace

bool open_status_line() {
  if (isatty(STDERR_FILENO) != 1) return false;
  // A new open file description of the same terminal: O_NONBLOCK on it
  // leaves the one the shell shares with us alone.
  status_fd.reset(::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!status_fd) {
    char name[256];
    if (ttyname_r(STDERR_FILENO, name, sizeof name) == 0) {
      status_fd.reset(::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
  }
  return status_fd.valid();
}

void show_status(const char* text) {
  if (!status_fd) return;
  // Back to the line's start, the new text, then erase what is left of the old.
  char line[512];
  const int n = snprintf(line, sizeof line, "\r%s\033[K", text);
  if (n <= 0) return;
  const auto length = std::min(static_cast<std::size_t>(n), sizeof line - 1);
  // One try: all, some or none of it may be on the screen after, and the
  // next redraw or clear starts the line over.
  [[maybe_unused]] const ssize_t written = ::write(status_fd.get(), line, length);
  status_shown = true;
}

void clear_status() {
  if (!status_shown) return;
  write_stderr("\r\033[K", 4);
  status_shown = false;
}

void say(const char* fmt, ...) {
  clear_status();
  char text[8192];  // a device path may be long
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  write_message(text, n, sizeof text);
}

void say_failed(const char* call) {
  const int error = errno;
  clear_status();
  char reason[256];
  const char* why = strerror_r(error, reason, sizeof reason);
  char text[512];
  const int n = snprintf(text, sizeof text, "%s: %s\n", call, why);
  write_message(text, n, sizeof text);
  errno = error;
}
