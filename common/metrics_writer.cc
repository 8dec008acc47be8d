#include "metrics_writer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "console.h"
#include "quiet_thread.h"
#include "wait_clock.h"
#include "wait_duration.h"

MetricsWriter::MetricsWriter(MetricsFile file, Sampler sample, const std::optional<sigset_t>& ending)
    : file_(std::move(file)), sample_(std::move(sample)), finish_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (ending) signals_.reset(signalfd(-1, &*ending, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!finish_ || (ending && !signals_)) {
    say_not_written(Status::failed(finish_ ? "signalfd" : "eventfd"));
    return;
  }
  thread_ = start_quiet_thread([this] { run(); });
  if (!thread_.joinable()) say_not_written(Status::failed("pthread_create"));
}

MetricsWriter::~MetricsWriter() { finish(); }

void MetricsWriter::finish() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(finish_.get(), &one, sizeof one);
  thread_.join();
}

void MetricsWriter::run() {
  auto next = WaitClock::now();
  for (;;) {
    int sig = 0;
    const Woke woke = wait_until(next, sig);
    write();
    if (woke == Woke::finish) return;
    if (woke == Woke::signal) die_of(sig);
    // Every period from the start; after a stall (a suspended machine), a
    // period from now.
    next += kPeriod;
    if (const auto now = WaitClock::now(); next <= now) next = now + kPeriod;
  }
}

MetricsWriter::Woke MetricsWriter::wait_until(WaitClock::time_point deadline, int& sig) const {
  for (;;) {
    pollfd watched[2] = {{finish_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
    const nfds_t count = signals_ ? 2 : 1;
    const auto now = WaitClock::now();
    if (deadline <= now) return Woke::period;
    const timespec left = to_timespec(deadline - now);
    const int n = ppoll(watched, count, &left, nullptr);
    if (n <= 0) continue;  // the deadline, looked at above, or an interruption
    if (watched[0].revents != 0) return Woke::finish;
    signalfd_siginfo info{};
    if (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      sig = static_cast<int>(info.ssi_signo);
      return Woke::signal;
    }
  }
}

void MetricsWriter::write() {
  const Status written = file_.replace(metrics_text(sample_()));
  if (!written.ok() && !failing_) {
    say_not_written(written);
  } else if (written.ok() && failing_) {
    say("Metrics written to %s again\n", file_.path().c_str());
  }
  failing_ = !written.ok();
}

void MetricsWriter::say_not_written(const Status& why) const {
  say("Metrics not written to %s: %s\n", file_.path().c_str(), why.message().c_str());
}

// The signal's default action, let in on this thread: the process ends as
// the signal would have ended it.
void MetricsWriter::die_of(int sig) {
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  raise(sig);  // pending on this thread until let in
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + sig);  // not reached: the signal ends the process
}

sigset_t block_ending_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&ending, sig);
  }
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  return ending;
}
