#include "stop_signals.h"

#include <initializer_list>

volatile sig_atomic_t stop_flag = 0;

extern "C" void on_sigint(int /*sig*/) { stop_flag = 1; }

namespace {

bool ignored_at_start(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

sigset_t install_stop_handlers() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  for (int sig : {SIGTERM, SIGHUP, SIGPIPE}) {
    if (!ignored_at_start(sig)) sigaddset(&stops, sig);
  }

  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sa.sa_mask = stops;  // one handler at a time
  sa.sa_flags = 0;
  sigset_t let_in;
  sigprocmask(SIG_BLOCK, &stops, &let_in);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    if (sigismember(&stops, sig) == 1) {
      sigaction(sig, &sa, nullptr);
      sigdelset(&let_in, sig);
    }
  }
  return let_in;
}
