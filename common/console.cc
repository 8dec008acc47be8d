#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <mutex>

#include "message_queue.h"
#include "unique_fd.h"
#include "wait_clock.h"

namespace {

// How stderr is written.
enum class Sink {
  plain,        // write(2) to descriptor 2: a file, /dev/null, or not set up yet
  nonblocking,  // write(2) to `out`, a description of stderr's own without blocking
  socket,       // send(2) to descriptor 2 with MSG_DONTWAIT
};

Sink sink = Sink::plain;
UniqueFd out;  // for Sink::nonblocking
bool is_terminal = false;
// Messages may come from any thread (the metrics file's writer has its
// own): the queue, and what is drawn with it, are taken one at a time.
std::mutex guard;
MessageQueue<64 * 1024> queue;
// Whether the terminal may show a status line that has not been cleared.
bool status_shown = false;
// What the wait looks at without the lock, on every turn: the descriptor
// with queued messages (-1: none), and the lines dropped so far.
std::atomic<int> waiting_fd{-1};
std::atomic<unsigned long long> lines_dropped{0};

constexpr auto kDrainAtExit = std::chrono::milliseconds(500);

// One write of what `sink` takes of `n` bytes, without waiting.
ssize_t write_some(const char* text, std::size_t n) {
  switch (sink) {
    case Sink::nonblocking: return ::write(out.get(), text, n);
    case Sink::socket: return ::send(STDERR_FILENO, text, n, MSG_DONTWAIT);
    case Sink::plain: break;
  }
  return ::write(STDERR_FILENO, text, n);
}

int sink_fd() { return sink == Sink::nonblocking ? out.get() : STDERR_FILENO; }

// Writes everything to a plain stderr, trying again after an interruption.
void write_plainly(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // nowhere to report it
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Whether this process may draw on the terminal now: it is in the
// terminal's foreground process group, or the terminal is not its
// controlling one (no job control applies there).
bool in_foreground() {
  const pid_t foreground = tcgetpgrp(out.get());
  return foreground < 0 || foreground == getpgrp();
}

// A new open file description of stderr: O_NONBLOCK on it leaves the one
// the shell shares with us alone.
int reopen_stderr() {
  const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || !is_terminal) return fd;
  char name[256];
  if (ttyname_r(STDERR_FILENO, name, sizeof name) != 0) return -1;
  return ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Writes what stderr takes now of the queued messages; the caller holds
// the guard.
void write_queue() {
  while (!queue.empty()) {
    const ssize_t w = write_some(queue.front(), queue.front_size());
    if (w > 0) {
      queue.pop(static_cast<std::size_t>(w));
      queue.catch_up();
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;  // the rest when stderr takes more
    } else {
      queue.clear();  // stderr is gone (a broken pipe): nowhere to report it
      break;
    }
  }
  waiting_fd.store(queue.empty() ? -1 : sink_fd(), std::memory_order_relaxed);
}

// Leaves the rest of the queue to stderr for a short while, at the end.
struct DrainAtExit {
  ~DrainAtExit() {
    {
      const std::lock_guard<std::mutex> lock(guard);
      queue.push_last_word();
    }
    const auto deadline = WaitClock::now() + kDrainAtExit;
    while (!queue.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - WaitClock::now());
      if (left.count() <= 0) return;
      pollfd p{sink_fd(), POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
      write_queued_messages();
    }
  }
} drain_at_exit;

void queue_message(const char* text, std::size_t n) {
  const std::lock_guard<std::mutex> lock(guard);
  if (sink == Sink::plain) {
    write_plainly(text, n);
    return;
  }
  if (status_shown) {
    // A status line left on the screen by the foreground is cleared; one
    // the program left there before it went to the background is the
    // shell's line now.
    if (in_foreground()) queue.push("\r\033[K", 4);
    status_shown = false;
  }
  queue.push_message(text, n);
  lines_dropped.store(queue.dropped_total(), std::memory_order_relaxed);
  write_queue();
}

// Queues what snprintf made in `text` (`length` as it returned, cut to the
// `capacity` of the buffer).
void queue_formatted(const char* text, int length, std::size_t capacity) {
  if (length <= 0) return;
  queue_message(text, std::min(static_cast<std::size_t>(length), capacity - 1));
}

}  // namespace

void open_console() {
  struct stat st {};
  if (fstat(STDERR_FILENO, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    sink = Sink::socket;
    return;
  }
  is_terminal = isatty(STDERR_FILENO) == 1;
  if (!is_terminal && !S_ISFIFO(st.st_mode)) return;  // a file: its writes do not wait
  out.reset(reopen_stderr());
  if (!out) return;  // a pipe with no reader: writes fail at once
  sink = Sink::nonblocking;
  if (is_terminal) {
    // In the background under `stty tostop`, a write to the terminal would
    // stop the program, board or no board; ignored, it goes through.
    struct sigaction old {};
    if (sigaction(SIGTTOU, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGTTOU, SIG_IGN);
  }
}

int console_waiting() { return waiting_fd.load(std::memory_order_relaxed); }

unsigned long long console_dropped_lines() { return lines_dropped.load(std::memory_order_relaxed); }

void write_queued_messages() {
  const std::lock_guard<std::mutex> lock(guard);
  write_queue();
}

bool open_status_line() { return sink == Sink::nonblocking && is_terminal; }

void show_status(const char* text) {
  const std::lock_guard<std::mutex> lock(guard);
  if (!open_status_line() || !queue.empty() || !in_foreground()) return;
  // Back to the line's start, the new text, then erase what is left of the old.
  char line[1024];
  const int n = snprintf(line, sizeof line, "\r%s\033[K", text);
  if (n <= 0) return;
  const auto length = std::min(static_cast<std::size_t>(n), sizeof line - 1);
  // One try: all, some or none of it may be on the screen after, and the
  // next redraw or message starts the line over.
  [[maybe_unused]] const ssize_t written = ::write(out.get(), line, length);
  status_shown = true;
}

int status_width() {
  winsize ws{};
  if (!open_status_line() || ioctl(out.get(), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void say(const char* fmt, ...) {
  char text[8192];  // a device path may be long
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  queue_formatted(text, n, sizeof text);
}

void say_failed(const char* call) {
  const int error = errno;
  char reason[256];
  const char* why = strerror_r(error, reason, sizeof reason);
  char text[512];
  const int n = snprintf(text, sizeof text, "%s: %s\n", call, why);
  queue_formatted(text, n, sizeof text);
  errno = error;
}
