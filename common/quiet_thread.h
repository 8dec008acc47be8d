// A thread that takes no signals: every signal is blocked in it (it
// inherits the mask it is started with), so that stop requests keep
// reaching the main thread, where the program waits for them (waiter.h).
#pragma once

#include <signal.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

// Runs `work` on a new quiet thread. Returns a thread that is not joinable,
// with errno set, when none could be started.
template <class Work>
std::thread start_quiet_thread(Work&& work) {
  sigset_t all, caller;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &caller);
  std::thread started;
  int error = 0;
  try {
    started = std::thread(std::forward<Work>(work));
  } catch (const std::system_error& e) {
    error = e.code().value();
  }
  pthread_sigmask(SIG_SETMASK, &caller, nullptr);
  errno = error;
  return started;
}
