#include "service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The longest time between two pings, however long the manager's limit, so
// that the next ping's time is always within the reach of the clock.
constexpr std::chrono::milliseconds kLongestWatchdogEvery = std::chrono::minutes(1);

// How often to tell a watchdog whose limit is `usec` microseconds, in
// decimal digits as the manager writes it: half the limit, from a
// millisecond to kLongestWatchdogEvery; zero for anything but a number
// above zero. A number past any integer's range is a limit that long.
std::chrono::milliseconds watchdog_every_for(const char* usec) {
  if (usec == nullptr || *usec < '0' || *usec > '9') return std::chrono::milliseconds(0);
  char* end = nullptr;
  const unsigned long long limit = std::strtoull(usec, &end, 10);  // the largest, when past its range
  if (*end != '\0' || limit == 0) return std::chrono::milliseconds(0);
  const auto longest = static_cast<unsigned long long>(kLongestWatchdogEvery.count());
  return std::chrono::milliseconds(std::clamp(limit / 2000, 1ULL, longest));
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* where = std::getenv("NOTIFY_SOCKET");
  if (where == nullptr || (where[0] != '/' && where[0] != '@') || std::strlen(where) >= sizeof(sockaddr_un{}.sun_path)) {
    return;
  }
  address_ = where;
  if (address_[0] == '@') address_[0] = '\0';
  socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The manager's watchdog, when it watches this process.
  const char* pid = std::getenv("WATCHDOG_PID");
  if (pid == nullptr || std::atoll(pid) == getpid()) watchdog_every_ = watchdog_every_for(std::getenv("WATCHDOG_USEC"));
}

void ServiceNotifier::send(const char* message) {
  if (!socket_) return;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, address_.data(), address_.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + (address_[0] == '\0' ? 0 : 1));
  [[maybe_unused]] const ssize_t sent = ::sendto(socket_.get(), message, std::strlen(message),
                                                 MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
}

void ServiceNotifier::ready() {
  if (ready_sent_) return;
  ready_sent_ = true;
  send("READY=1");
}

void ServiceNotifier::status(const char* text) {
  char message[640];  // a status line's 512, and the key
  std::snprintf(message, sizeof message, "STATUS=%s", text);
  send(message);
}

void ServiceNotifier::stopping() { send("STOPPING=1"); }

void ServiceNotifier::watchdog() { send("WATCHDOG=1"); }
