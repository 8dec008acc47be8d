#include "block_stream.h"

#include <termios.h>

#include <chrono>

#include "block_receiver.h"
#include "console.h"
#include "serial_port.h"

namespace {

constexpr auto kRetryPause = std::chrono::seconds(2);

}  // namespace

void BlockStream::adopt(UniqueFd port) {
  port_.open(std::move(port));
  ++counters_.connections;
}

bool BlockStream::next(Payload& block) {
  for (;;) {
    if (!port_.is_open() && !connect()) return false;
    auto read_port = [this](std::uint8_t* buf, std::size_t n) { return port_.read_some(buf, n); };
    switch (receive_block(read_port, block, wait_.stop(), counters_.skipped_bytes)) {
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
  while (!stop_requested(wait_.stop())) {
    const int fd = open_serial(path_, B1500000);
    if (fd >= 0) {
      port_.open(UniqueFd(fd));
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
  port_.close();
  return events_ == nullptr || events_->line_lost();
}

// Waits out the retry pause; returns false when a stop was requested first.
bool BlockStream::pause_before_retry() {
  return wait_.wait(-1, 0, WaitClock::now() + kRetryPause) != Woke::stopped;
}
