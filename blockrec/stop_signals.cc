#include "stop_signals.h"

#include <initializer_list>

#include "port_interrupt.h"

volatile std::sig_atomic_t stop_flag = 0;

extern "C" void on_sigint(int /*sig*/) {
  stop_flag = 1;
  interrupt_port_read();
}

namespace {

struct sigaction stop_action() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART
  return sa;
}

bool ignored_at_start(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

bool install_stop_handlers() {
  if (!prepare_port_interrupt()) return false;
  const struct sigaction sa = stop_action();
  sigaction(SIGINT, &sa, nullptr);
  for (int sig : {SIGTERM, SIGHUP, SIGPIPE}) {
    if (!ignored_at_start(sig)) sigaction(sig, &sa, nullptr);
  }
  return true;
}
