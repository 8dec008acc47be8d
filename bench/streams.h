// The byte streams between the benchmark and the programs: what goes into a
// board's pty and what comes out of a program's standard output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "block_pattern.h"
#include "observe.h"

// Writes all of `data` into `fd` (a non-blocking pty master), waiting for room
// whenever the slave's queue is full. False when the write fails or `deadline`
// passes first.
bool write_all(int fd, const std::uint8_t* data, std::size_t n, Clock::time_point deadline);

void set_nonblocking(int fd);

// Reads a program's standard output (a pipe) on a thread of its own, as fast
// as it comes, checking every byte against the blocks sent and noting the
// moment each block became readable. The thread is blocked in read(2) whenever
// it has nothing to do, so a moment noted is when the bytes were there.
class OutputReader {
 public:
  // `framed`: the output carries whole blocks with their sync words (cat).
  // The moments of the first `max_times` blocks are kept.
  OutputReader(bool framed, std::size_t max_times);
  ~OutputReader();
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  // The pipe's writing end, for the child's stdout; give it up with
  // close_write_end() once the child has it, and then start().
  int write_end() const { return write_fd_; }
  void close_write_end();
  void start();

  // Bytes read so far.
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_acquire); }
  bool wait_for_bytes(std::uint64_t n, milliseconds timeout) const;

  // Waits for the end of the stream (every writer gone). The results below
  // are there to read after it.
  void join();
  const StreamCheck& check() const { return check_; }
  // When block i became readable, for the blocks that were.
  const std::vector<Clock::time_point>& times() const { return times_; }

 private:
  void run();

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::size_t unit_;
  std::size_t max_times_;
  StreamCheck check_;
  std::vector<Clock::time_point> times_;
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};
