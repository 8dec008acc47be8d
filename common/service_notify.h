// Telling a service manager how the program is: systemd's notify protocol
// (sd_notify(3)), datagrams of "KEY=value" lines to the AF_UNIX socket that
// $NOTIFY_SOCKET names (a path, or an abstract name after '@'). The protocol
// is small and stable, so it is spoken here rather than through libsystemd.
//
//   ready()          READY=1: the program is up; once
//   status(text)     STATUS=text, shown by `systemctl status`
//   stopping()       STOPPING=1: the program is ending in order
//   watchdog()       WATCHDOG=1: the program is well; with WatchdogSec= set,
//                    the manager ($WATCHDOG_USEC, for this process by
//                    $WATCHDOG_PID) kills and restarts a program that stops
//                    saying so
//   watchdog_every() how often to say so: half the manager's limit, but at
//                    least once a minute and at most once a millisecond, so
//                    that any limit leaves the program at work; zero when
//                    there is none (or $WATCHDOG_USEC is not a number)
//
// Without $NOTIFY_SOCKET (not started by such a manager) every call does
// nothing. A message is sent without waiting, and one the socket cannot
// take now is dropped: nothing here holds the program up.
#pragma once

#include <chrono>
#include <string>

#include "unique_fd.h"

class ServiceNotifier {
 public:
  ServiceNotifier();

  bool active() const { return socket_.valid(); }
  void ready();
  void status(const char* text);
  void stopping();
  void watchdog();
  std::chrono::milliseconds watchdog_every() const { return watchdog_every_; }

 private:
  void send(const char* message);

  UniqueFd socket_;
  std::string address_;  // the sockaddr_un's path, '\0' first when abstract
  bool ready_sent_ = false;
  std::chrono::milliseconds watchdog_every_{0};
};
