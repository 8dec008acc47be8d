#include "block_stream.h"

#include <signal.h>
#include <stdio.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "block_receiver.h"
#include "console.h"
#include "port_interrupt.h"
#include "serial_port.h"
#include "wait_duration.h"

namespace {

constexpr auto kRetryPause = std::chrono::seconds(2);

}  // namespace

void BlockStream::adopt(UniqueFd port) {
  open_port(std::move(port));
  ++counters_.connections;
}

void BlockStream::open_port(UniqueFd port) {
  port_ = std::move(port);
  watch_port(port_.get());
}

// Tells the owner of an interrupted wait, unless it was a stop request,
// which ends the stream instead. errno is kept for the receiver.
void BlockStream::interrupted() {
  if (events_ == nullptr || stop_requested(stop_)) return;
  const int error = errno;
  events_->interrupted();
  errno = error;
}

void BlockStream::close_port() {
  if (!port_) return;
  unwatch_port();
  port_.reset();
}

bool BlockStream::next(Payload& block) {
  for (;;) {
    if (!port_ && !connect()) return false;
    const int fd = port_.get();
    auto read_port = [this, fd](std::uint8_t* buf, std::size_t n) {
      const ssize_t got = ::read(fd, buf, n);
      if (got < 0 && errno == EINTR) interrupted();
      return got;
    };
    switch (receive_block(read_port, block, stop_, counters_.skipped_bytes)) {
      case Received::block:
        ++counters_.blocks;
        return true;
      case Received::stopped:
        return false;
      case Received::lost_seeking:
        if (!disconnect("Device disconnected, retrying...\n")) return false;
        if (!pause_before_retry()) return false;
        break;
      case Received::lost_in_block:
        if (!disconnect("Read error/disconnect mid-block, retrying...\n")) return false;
        break;
    }
  }
}

// Tries to open the port at once and then every two seconds until it works.
bool BlockStream::connect() {
  while (!stop_requested(stop_)) {
    const int fd = open_serial(path_, B1500000);
    if (fd >= 0) {
      open_port(UniqueFd(fd));
      ++counters_.connections;
      say("Connected to %s\n", path_);
      return true;
    }
    say("Waiting for device %s...\n", path_);
    if (!pause_before_retry()) return false;
  }
  return false;
}

// Returns whether the stream goes on.
bool BlockStream::disconnect(const char* line) {
  say("%s", line);
  close_port();
  return events_ == nullptr || events_->line_lost();
}

// Waits out the retry pause; returns false when a stop was requested first.
// Signals are held off while the flag is looked at and let in only as the
// wait begins (pselect swaps the masks in one step), so a stop that lands
// just before the wait still ends it at once.
bool BlockStream::pause_before_retry() {
  sigset_t all, caller;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &caller);
  const auto deadline = std::chrono::steady_clock::now() + kRetryPause;
  bool stopped;
  while (!(stopped = stop_requested(stop_))) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const timespec wait = to_timespec(left);
    if (pselect(0, nullptr, nullptr, nullptr, &wait, &caller) < 0 && errno == EINTR) {
      // The owner's turn comes with the signals held off again, so that
      // none lands between its look at the flag and the next wait.
      interrupted();
    }
  }
  sigprocmask(SIG_SETMASK, &caller, nullptr);
  return !stopped;
}
