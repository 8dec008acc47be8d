#include "service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

ServiceNotifier::ServiceNotifier() {
  const char* where = std::getenv("NOTIFY_SOCKET");
  if (where == nullptr || (where[0] != '/' && where[0] != '@') || std::strlen(where) >= sizeof(sockaddr_un{}.sun_path)) {
    return;
  }
  address_ = where;
  if (address_[0] == '@') address_[0] = '\0';
  socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The manager's watchdog, when it watches this process.
  const char* usec = std::getenv("WATCHDOG_USEC");
  const char* pid = std::getenv("WATCHDOG_PID");
  if (usec != nullptr && (pid == nullptr || std::atoll(pid) == getpid())) {
    const long long limit = std::atoll(usec);
    if (limit > 0) watchdog_every_ = std::chrono::milliseconds(limit / 2000);
  }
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
