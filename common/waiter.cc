#include "waiter.h"

#include <cerrno>

#include "console.h"
#include "wait_duration.h"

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

    // The caller's descriptor, stderr while messages wait for it, and the
    // ticker's news.
    pollfd watched[3];
    nfds_t count = 0;
    if (fd >= 0) watched[count++] = {fd, events, 0};
    const int messages = console_waiting();
    const nfds_t messages_at = count;
    if (messages >= 0) watched[count++] = {messages, POLLOUT, 0};
    const int news = ticker_ != nullptr ? ticker_->news_fd() : -1;
    const nfds_t news_at = count;
    if (news >= 0) watched[count++] = {news, POLLIN, 0};

    const auto until = std::min(deadline, tick);
    timespec left{};
    if (until != kForever) left = to_timespec(until - now);
    const int n = ppoll(watched, count, until != kForever ? &left : nullptr, stop_ != nullptr ? &let_in_ : nullptr);
    if (n > 0) {
      if (messages >= 0 && watched[messages_at].revents != 0) write_queued_messages();
      if (news >= 0 && watched[news_at].revents != 0) ticker_->tick();
      if (fd >= 0 && watched[0].revents != 0) {
        return (watched[0].revents & events) != 0 ? Woke::ready : Woke::hung_up;
      }
      continue;
    }
    // A ppoll that fails (no memory for its table) would fail again at once:
    // the descriptor goes to its reader, whose own call tells what is wrong,
    // and a pause ends early rather than spin.
    if (n < 0 && errno != EINTR) return fd >= 0 ? Woke::hung_up : Woke::timed_out;
    // Otherwise a signal (a stop, looked at above), or a time that came.
  }
}
