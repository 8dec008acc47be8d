// A seam for the stop race, preloaded into a program under test
// (LD_PRELOAD): the first time the program is about to wait for a terminal
// that has nothing to read, the seam raises SIGINT, so that the signal comes
// after the program looked at its stop flag and before the wait for the
// silent board begins. A program that let the signal in before its wait (and
// so ran the handler before it) would then wait for ever.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

using PpollFn = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);

bool raised = false;

// Whether the wait is for a terminal that has nothing to read (the wait's
// own descriptor comes first, before stderr's and other news).
bool waits_for_a_silent_terminal(const pollfd* fds, nfds_t n) {
  if (n < 1 || isatty(fds[0].fd) != 1 || (fds[0].events & POLLIN) == 0) return false;
  pollfd now{fds[0].fd, POLLIN, 0};
  return poll(&now, 1, 0) == 0;
}

}  // namespace

extern "C" int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
  static const auto real_ppoll = reinterpret_cast<PpollFn>(dlsym(RTLD_NEXT, "ppoll"));
  if (!raised && waits_for_a_silent_terminal(fds, n)) {
    raised = true;
    raise(SIGINT);  // blocked as it should be, it stays pending for the wait
  }
  return real_ppoll(fds, n, timeout, mask);
}
