#include "stop_signals.h"

#include <initializer_list>

volatile sig_atomic_t stop_flag = 0;
volatile sig_atomic_t next_file_flag = 0;

extern "C" void on_sigint(int /*sig*/) { stop_flag = 1; }
extern "C" void on_sigusr1(int /*sig*/) { next_file_flag = 1; }

namespace {

bool ignored_at_start(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

sigset_t install_stop_handlers(bool next_file) {
  sigset_t caught;
  sigemptyset(&caught);
  sigaddset(&caught, SIGINT);
  for (int sig : {SIGTERM, SIGHUP, SIGPIPE}) {
    if (!ignored_at_start(sig)) sigaddset(&caught, sig);
  }
  if (next_file) {
    sigaddset(&caught, SIGUSR1);
  } else {
    signal(SIGUSR1, SIG_IGN);  // one file name: there is no next file to start
  }

  struct sigaction sa {};
  sa.sa_mask = caught;  // one handler at a time
  sa.sa_flags = 0;
  sigset_t let_in;
  sigprocmask(SIG_BLOCK, &caught, &let_in);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) {
    if (sigismember(&caught, sig) != 1) continue;
    sa.sa_handler = sig == SIGUSR1 ? on_sigusr1 : on_sigint;
    sigaction(sig, &sa, nullptr);
    sigdelset(&let_in, sig);
  }
  return let_in;
}
