#include "waiter.h"

#include <cerrno>

#include "wait_duration.h"

namespace {

constexpr short kHangup = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

Woke Waiter::wait(int fd, short events, WaitClock::time_point deadline) {
  for (;;) {
    // Only a wait lets a stop signal in, so nothing can raise the flag
    // between this look and the ppoll below.
    if (stop_requested(stop_)) return Woke::stopped;
    const auto now = WaitClock::now();
    const auto tick = ticker_ != nullptr ? ticker_->next_tick() : kForever;
    if (tick <= now) {
      ticker_->tick();
      continue;
    }
    if (deadline <= now) return Woke::timed_out;

    const auto until = std::min(deadline, tick);
    timespec left{};
    if (until != kForever) left = to_timespec(until - now);
    pollfd watched{fd, events, 0};
    const int n = ppoll(&watched, fd >= 0 ? 1 : 0, until != kForever ? &left : nullptr,
                        masked_ ? &let_in_ : nullptr);
    if (n > 0) return (watched.revents & events) != 0 ? Woke::ready : Woke::hung_up;
    // A ppoll that fails (no memory for its table) would fail again at once:
    // the descriptor goes to its reader, whose own call tells what is wrong,
    // and a pause ends early rather than spin.
    if (n < 0 && errno != EINTR) return fd >= 0 ? Woke::hung_up : Woke::timed_out;
    // Otherwise a signal (a stop, looked at above), or a time that came.
  }
}
