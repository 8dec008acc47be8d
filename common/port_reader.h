// The port's bytes as the block receiver takes them: read without blocking,
// a buffer's worth at a time, and handed out in the amounts the receiver asks
// for. When the buffer is empty the reader waits in the program's one wait
// (waiter.h) until the port has bytes, so that a stop ends the wait at once
// and the status line keeps its time while the board is silent.
//
// The reader reads ahead, but the receiver still takes no byte early: it asks
// for exactly the bytes it misses, and what it has not taken stays here for
// the next block. Bytes read ahead belong to the connection they came on:
// closing the port drops them with it.
//
// At the board's pace a block arrives whole, and costs one wait and one read
// (the same two calls as reading the sync word and the payload straight from
// the port); when bytes pile up (a flood, a program that fell behind) a full
// buffer is followed by a read without a wait, and one read then brings up
// to eight blocks. A program whose wait has nothing else to wait for (no
// stop requests, nothing due at a time of its own: blockpipe) reads the port
// blocking instead, one call per block as cat's reads are, and goes through
// the wait only while messages wait for stderr.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "unique_fd.h"
#include "waiter.h"

class PortReader {
 public:
  // `wait` must outlive the reader.
  explicit PortReader(Waiter& wait) : wait_(wait) {}
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;

  // Reads `port` (open without blocking, as open_serial leaves it) from now
  // on; a port of a program whose wait has nothing else to wait for is made
  // blocking.
  void open(UniqueFd port);
  // Closes the port, dropping the bytes read ahead from it.
  void close();
  bool is_open() const { return port_.valid(); }

  // read(2)'s contract, for receive_block: up to `n` bytes into `out`, waiting
  // for the port when none are buffered; 0 when the line has ended; -1 with
  // errno when it failed, or with EINTR when a stop was requested.
  ssize_t read_some(std::uint8_t* out, std::size_t n);

 private:
  ssize_t refill();
  static bool set_blocking(int fd);

  // As much as the kernel queues on a terminal for its reader.
  static constexpr std::size_t kReadAhead = 4096;

  Waiter& wait_;
  UniqueFd port_;
  std::array<std::uint8_t, kReadAhead> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool more_waiting_ = false;  // the last read filled the buffer
  bool blocking_ = false;      // the port's reads wait for its bytes
};
