#include "block_stream.h"

#include <stdio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "block_receiver.h"
#include "serial_port.h"

namespace {

constexpr time_t kRetrySeconds = 2;

}  // namespace

void BlockStream::adopt(UniqueFd port) {
  port_ = std::move(port);
  ++counters_.connections;
}

bool BlockStream::next(Payload& block) {
  for (;;) {
    if (!port_ && !connect()) return false;
    const int fd = port_.get();
    auto read_port = [fd](std::uint8_t* buf, std::size_t n) { return ::read(fd, buf, n); };
    switch (receive_block(read_port, block, stop_, counters_.skipped_bytes)) {
      case Received::block:
        ++counters_.blocks;
        return true;
      case Received::stopped:
        return false;
      case Received::lost_seeking:
        disconnect("Device disconnected, retrying...\n");
        if (!pause_before_retry()) return false;
        break;
      case Received::lost_in_block:
        disconnect("Read error/disconnect mid-block, retrying...\n");
        break;
    }
  }
}

// Tries to open the port at once and then every two seconds until it works.
bool BlockStream::connect() {
  while (!stop_requested(stop_)) {
    const int fd = open_serial(path_, B1500000);
    if (fd >= 0) {
      port_.reset(fd);
      ++counters_.connections;
      fprintf(stderr, "Connected to %s\n", path_);
      return true;
    }
    fprintf(stderr, "Waiting for device %s...\n", path_);
    if (!pause_before_retry()) return false;
  }
  return false;
}

void BlockStream::disconnect(const char* line) {
  fputs(line, stderr);
  port_.reset();
}

// Sleeps for the retry pause. A signal ends the sleep early only when it
// raised the stop flag; returns false in that case.
bool BlockStream::pause_before_retry() {
  timespec left{kRetrySeconds, 0};
  while (nanosleep(&left, &left) != 0) {
    if (stop_requested(stop_)) return false;
  }
  return !stop_requested(stop_);
}
