// A program's tries to open its board, as the device_opens seam writes them
// down: the pace of its retries, which its messages do not show (a wait for
// the board is said once, not at every try).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "child_process.h"

class OpenTries {
 public:
  struct Try {
    double at = 0;  // CLOCK_MONOTONIC, in seconds
    int error = 0;  // the open's errno, 0 when it opened
  };

  // The tries to open `device`, written down in the file `log`.
  OpenTries(std::string device, std::string log) : device_(std::move(device)), log_(std::move(log)) {}

  // The environment that makes a program started with program() write
  // them down (the seam preloaded, and told what and where).
  std::vector<std::string> env() const;
  std::vector<Try> read() const;
  // Collects `child`'s output until `n` tries are written down; false when
  // `timeout` passed first.
  bool wait_for(ChildProcess& child, std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  std::string device_;
  std::string log_;
};

// The seconds from each try to the next.
std::vector<double> gaps(const std::vector<OpenTries::Try>& tries);
