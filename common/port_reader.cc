#include "port_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "console.h"

void PortReader::open(UniqueFd port) {
  close();
  port_ = std::move(port);
  blocking_ = wait_.waits_for_descriptors_alone() && set_blocking(port_.get());
}

// A program whose wait could only ever wait on the port reads it blocking:
// the read waits and copies in one call, as cat's does, where a wait and a
// read would take two.
bool PortReader::set_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void PortReader::close() {
  port_.reset();
  begin_ = end_ = 0;
  more_waiting_ = false;
  blocking_ = false;
}

ssize_t PortReader::read_some(std::uint8_t* out, std::size_t n) {
  if (begin_ == end_) {
    const ssize_t got = refill();
    if (got <= 0) return got;
  }
  const std::size_t taken = std::min(n, end_ - begin_);
  std::memcpy(out, buffer_.data() + begin_, taken);
  begin_ += taken;
  return static_cast<ssize_t>(taken);
}

// Fills the empty buffer with what the port has, waiting for it first unless
// the last read left more behind.
ssize_t PortReader::refill() {
  begin_ = end_ = 0;
  for (;;) {
    Woke woke = Woke::ready;
    // Messages waiting for stderr need the wait, which writes them as stderr
    // takes them.
    if (!more_waiting_ && !(blocking_ && console_waiting() < 0)) {
      woke = wait_.wait(port_.get(), POLLIN, Waiter::kForever);
      if (woke == Woke::stopped) {
        errno = EINTR;
        return -1;
      }
    }
    const ssize_t got = ::read(port_.get(), buffer_.data(), buffer_.size());
    more_waiting_ = got == static_cast<ssize_t>(buffer_.size());
    if (got > 0) end_ = static_cast<std::size_t>(got);
    if (got >= 0 || (errno != EAGAIN && errno != EINTR)) return got;
    // Nothing after all. A port that reports a hangup and yet has nothing
    // to tell would be waited on for ever: its line has ended.
    if (woke == Woke::hung_up) return 0;
  }
}
