#include "redraw_timer.h"

#include <sys/time.h>

volatile std::sig_atomic_t redraw_due = 0;

namespace {

extern "C" void on_redraw_tick(int /*sig*/) { redraw_due = 1; }

}  // namespace

RedrawTimer::RedrawTimer() {
  struct sigaction sa {};
  sa.sa_handler = on_redraw_tick;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the tick ends a wait
  sigaction(SIGALRM, &sa, &before_);
  // Neither call can fail with these arguments.
  const itimerval every_second{{1, 0}, {1, 0}};
  setitimer(ITIMER_REAL, &every_second, nullptr);
}

RedrawTimer::~RedrawTimer() {
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &before_, nullptr);
}
