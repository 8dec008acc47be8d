/*
 * Feeds bytes into a pty and drains a program's output pipe on a separate thread. The caller hands
 * write_end() to a child, then calls close_write_end() and start(); a write end still open here
 * would keep the reader from seeing the end of the stream. Until join() returns, check_ and times_
 * belong to the reader thread, and other threads follow progress through the atomic bytes_.
 */
#include "streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "fail.h"

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w == 0 || errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Waiting in slices of at most 100 ms brings the loop back to the deadline test and keeps the
    // count within poll's int.
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 100)));
  }
  return true;
}

OutputReader::OutputReader(bool framed, std::size_t max_times)
    : unit_(framed ? kBlockSize : kPayloadSize), max_times_(max_times), check_(framed) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  times_.reserve(max_times_);
}

OutputReader::~OutputReader() {
  // Closing comes first: the thread leaves its loop at end of stream, and join() waits for that.
  close_write_end();
  join();
  if (read_fd_ >= 0) ::close(read_fd_);
}

void OutputReader::close_write_end() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

void OutputReader::start() { thread_ = std::thread([this] { run(); }); }

void OutputReader::join() {
  if (thread_.joinable()) thread_.join();
}

bool OutputReader::wait_for_bytes(std::uint64_t n, milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (bytes() < n) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

void OutputReader::run() {
  std::vector<std::uint8_t> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(read_fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto now = Clock::now();
    check_.feed(buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    // Partial blocks wait for a later read: 1300 bytes in units of 514 make 2 blocks. Blocks
    // completed by one read share its moment.
    const std::uint64_t whole = std::min<std::uint64_t>(total / unit_, max_times_);
    while (times_.size() < whole) times_.push_back(now);
    bytes_.store(total, std::memory_order_release);
  }
}
