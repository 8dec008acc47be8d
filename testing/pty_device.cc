/*
 * Plays the board's end of a pseudo-terminal, behind a symlink that stays the same while the pty
 * changes. An open master_ is what being plugged in means: plug drops any earlier pty before it
 * makes a new one, and send stops once there is none. A send writes what the port takes and, when
 * that is full, waits in poll for room, so that patience and the stop flag keep their hold on it.
 * The waiting methods instead poll the port's state every 2 ms, to learn what the program on the
 * slave side has done so far.
 */
#include "pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "fail.h"

namespace {

// Points `link` at `target` in one step, so that a program opening it never
// sees a missing or half-made link while it is replaced.
void point_link(const std::string& link, const std::string& target) {
  // Made beside the link because rename works only within one file system. A leftover of that name
  // is removed first, as symlink refuses an existing one.
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0) fail("symlink");
  if (::rename(fresh.c_str(), link.c_str()) != 0) fail("rename");
}

}  // namespace

PtyDevice::PtyDevice(std::string link) : link_(std::move(link)) { plug(); }

PtyDevice::~PtyDevice() { unplug(); }

void PtyDevice::plug() {
  unplug();
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY));
  if (!master) fail("posix_openpt");
  // A program started from here must not hold the board's end open: the
  // board could never be unplugged while it runs.
  fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  // A blocking write to a full port would hang here, where patience could not end it.
  fcntl(master.get(), F_SETFL, O_NONBLOCK);
  // The slave cannot be opened until it is unlocked, so this comes before the link points at it.
  if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) fail("unlockpt");
  char name[128];
  if (ptsname_r(master.get(), name, sizeof name) != 0) fail("ptsname_r");
  slave_ = name;
  point_link(link_, slave_);
  // Kept only when every step has worked: after a throw above, the board still counts as
  // unplugged.
  master_ = std::move(master);
}

void PtyDevice::unplug() {
  // Makes a repeated unplug harmless, which plug and the destructor rely on.
  if (!master_) return;
  ::unlink(link_.c_str());
  master_.reset();
}

bool PtyDevice::send(const void* data, std::size_t n, StopFlag stop) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  auto taken = std::chrono::steady_clock::now();
  while (n > 0 && master_ && !stop_requested(stop)) {
    const ssize_t w = ::write(master_.get(), p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      // Patience counts from the last bytes taken, not from the start: at 10 s, a long send to a
      // slow reader goes on while something is taken within each 10 s.
      taken = std::chrono::steady_clock::now();
    } else if (w < 0 && errno == EINTR) {
      continue;  // the stop, if it was one, is looked at
    } else if (w < 0 && errno == EAGAIN) {
      if (!wait_for_room(taken)) return false;
    } else {
      return false;
    }
  }
  return n == 0;
}

bool PtyDevice::wait_for_room(std::chrono::steady_clock::time_point since) const {
  using namespace std::chrono;
  int timeout = -1;
  // Handled apart because adding the largest duration to a time point would overflow; poll takes
  // -1 as no limit.
  if (patience_ != kForever) {
    const auto left = duration_cast<milliseconds>(since + patience_ - steady_clock::now()).count();
    // With a patience of 0 nothing is ever left, so the send gives up at the first full port
    // without polling.
    if (left <= 0) return false;
    timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
  }
  pollfd p{master_.get(), POLLOUT, 0};
  const int ready = ::poll(&p, 1, timeout);
  // A signal counts as success so that send goes round its loop and looks at the stop flag; a
  // timeout gives 0 and so false.
  return ready > 0 || (ready < 0 && errno == EINTR);
}

bool PtyDevice::send_block(const Payload& payload, StopFlag stop) {
  const std::vector<std::uint8_t> bytes = framed(payload);
  return send(bytes.data(), bytes.size(), stop);
}

termios PtyDevice::line_settings() const {
  termios tio{};
  if (tcgetattr(master_.get(), &tio) != 0) fail("tcgetattr");
  return tio;
}

void PtyDevice::set_line_settings(const termios& tio) {
  if (tcsetattr(master_.get(), TCSANOW, &tio) != 0) fail("tcsetattr");
}

bool PtyDevice::wait_until_raw(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((line_settings().c_lflag & ICANON) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

bool PtyDevice::wait_until_taken(std::chrono::milliseconds timeout) const {
  using namespace std::chrono_literals;
  // The queue is looked at through a descriptor of our own on the port; the
  // bytes may still be on their way into it, so it must stay empty a while.
  UniqueFd port(::open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!port) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto empty_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    int queued = 0;
    // For a terminal, FIONREAD gives the bytes waiting to be read, and takes none of them.
    if (ioctl(port.get(), FIONREAD, &queued) != 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (queued > 0) empty_since = now;
    // If bytes are last seen queued 30 ms into the wait, the answer comes at 80 ms or later; the
    // timeout has to leave room for those 50 ms.
    if (now - empty_since >= 50ms) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

std::vector<std::uint8_t> PtyDevice::take_echo() {
  std::vector<std::uint8_t> echo;
  pollfd p{master_.get(), POLLIN, 0};
  // A timeout of 0 makes poll answer at once, so the loop ends as soon as nothing is waiting.
  while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
    std::uint8_t buf[256];
    const ssize_t n = ::read(master_.get(), buf, sizeof buf);
    if (n <= 0) break;
    echo.insert(echo.end(), buf, buf + n);
  }
  return echo;
}

std::vector<std::uint8_t> framed(const Payload& payload) {
  std::vector<std::uint8_t> bytes(kBlockSize);
  bytes[0] = kSyncFirstByte;
  bytes[1] = kSyncSecondByte;
  std::copy(payload.begin(), payload.end(), bytes.begin() + kSyncSize);
  return bytes;
}
