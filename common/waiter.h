// The one place where the programs wait: for the port's next bytes, for the
// end of the pause before another try at the device, for a window to close,
// and meanwhile for what falls due at a time of its own (the status line's
// redraw). Everything else the programs do runs without blocking, but for
// the port's reads of a program whose wait would only ever wait for the port
// (port_reader.h): there the read itself waits.
//
// A program that takes stop requests keeps its stop signals blocked at all
// times but inside this wait: ppoll lets them in through its mask in the same
// step as it starts to wait, so a stop that lands at any moment, even between
// a look at the flag and the wait, is pending until then and ends the wait at
// once. There is no moment at which a stop can fall between a check and a
// wait.
//
//   Waiter()                    no stop requests: the signal mask is left
//                               as it is (default actions end the program)
//   Waiter(stop, let_in, tick)  stop requests raise `stop`, and `let_in` is
//                               the signal mask while waiting (the stop
//                               signals unblocked); `tick`, when given, is
//                               run whenever it falls due or has news
//                               during a wait
//   wait(fd, events, deadline)  until `fd` reports one of poll's `events`
//                               (POLLIN, POLLOUT) or hangs up, the deadline
//                               passes, or a stop is requested; fd -1 waits
//                               for the deadline or a stop alone
//   stop()                      the stop flag, null without stop requests
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>

#include "stop_flag.h"
#include "wait_clock.h"

// How a wait ended.
enum class Woke {
  ready,      // the descriptor has what was asked for
  hung_up,    // the descriptor reports a hangup or an error, and nothing else
  timed_out,  // the deadline passed
  stopped,    // a stop was requested
};

// Work that falls due at times of its own while a program waits, or when
// news comes from elsewhere (another thread's work done).
class Ticker {
 public:
  // When it is next due; WaitClock::time_point::max() for never.
  virtual WaitClock::time_point next_tick() const = 0;
  // A descriptor that turns readable when there is news for tick() to take
  // in (-1 for none).
  virtual int news_fd() const { return -1; }
  // Runs it, and takes in the news; afterwards next_tick() lies in the
  // future, and news_fd() is no longer readable for the news taken.
  virtual void tick() = 0;

 protected:
  ~Ticker() = default;
};

class Waiter {
 public:
  Waiter() = default;
  // `ticker`, when given, must outlive the waiter's waits.
  Waiter(StopFlag stop, const sigset_t& let_in, Ticker* ticker = nullptr)
      : stop_(stop), let_in_(let_in), ticker_(ticker) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  static constexpr WaitClock::time_point kForever = WaitClock::time_point::max();

  Woke wait(int fd, short events, WaitClock::time_point deadline);

  StopFlag stop() const { return stop_; }
  // Whether nothing but the caller's descriptor and stderr can end a wait:
  // no stop requests and no work of its own.
  bool waits_for_descriptors_alone() const { return stop_ == nullptr && ticker_ == nullptr; }

 private:
  StopFlag stop_ = nullptr;
  sigset_t let_in_{};  // with a stop flag: the mask while waiting
  Ticker* ticker_ = nullptr;
};
