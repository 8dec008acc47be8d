#include "console.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Whether the terminal shows a status line that has not been cleared.
bool status_shown = false;

}  // namespace

bool status_line_available() { return isatty(STDERR_FILENO) == 1; }

void show_status(const char* text) {
  // Back to the line's start, the new text, then erase what is left of the old.
  fprintf(stderr, "\r%s\033[K", text);
  status_shown = true;
}

void clear_status() {
  if (!status_shown) return;
  fputs("\r\033[K", stderr);
  status_shown = false;
}

void say(const char* fmt, ...) {
  clear_status();
  va_list args;
  va_start(args, fmt);
  vfprintf(stderr, fmt, args);
  va_end(args);
}

void say_failed(const char* call) {
  const int error = errno;
  clear_status();
  errno = error;
  perror(call);
}
