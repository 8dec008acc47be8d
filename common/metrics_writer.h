// The writer of the metrics file (metrics_file.h, metrics_text.h): a thread
// of its own, so that the receive path never waits on the disk for it and
// only keeps its counts (relaxed atomics). It writes the file at the start,
// then every 10 s on the monotonic clock, and once more at the end: when its
// owner finishes it (a recording's orderly end), or, for a program that
// keeps the default actions of its stop signals (blockpipe), when one of
// them comes: it writes, and the process then dies of that same signal, as
// it would have without --metrics.
//
// A file that cannot be written never stops or changes what the program
// does, nor its exit status. It is said once, with the failed call:
//
//   Metrics not written to /var/lib/prometheus/node-exporter/blockrec-ttyESP32_A.prom: open: No such file or directory
//
// nothing more while it keeps failing, and once it works again:
//
//   Metrics written to /var/lib/prometheus/node-exporter/blockrec-ttyESP32_A.prom again
//
// The thread starts with every signal blocked (quiet_thread.h).
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "metrics_file.h"
#include "metrics_text.h"
#include "unique_fd.h"

class MetricsWriter {
 public:
  static constexpr std::chrono::seconds kPeriod{10};
  // What to write, taken on the writer's thread: it must read only what
  // other threads keep for it to read (atomics, or under a lock).
  using Sampler = std::function<MetricsSnapshot()>;

  // Starts the writer. `ending`, when given, are signals the caller has
  // blocked in every thread (block_ending_signals()): the writer takes them,
  // writes, and ends the process with the signal.
  MetricsWriter(MetricsFile file, Sampler sample, const std::optional<sigset_t>& ending = std::nullopt);
  // finish(), unless done.
  ~MetricsWriter();
  MetricsWriter(const MetricsWriter&) = delete;
  MetricsWriter& operator=(const MetricsWriter&) = delete;

  // Writes the file one last time and ends the thread.
  void finish();

 private:
  enum class Woke { period, finish, signal };
  void run();
  Woke wait_until(std::chrono::steady_clock::time_point deadline, int& sig) const;
  void write();
  void say_not_written(const Status& why) const;
  [[noreturn]] void die_of(int sig);

  MetricsFile file_;
  Sampler sample_;
  UniqueFd finish_;   // an eventfd: the owner asks for the end
  UniqueFd signals_;  // a signalfd of `ending`, when given
  bool failing_ = false;  // the last write failed, and that was said
  std::thread thread_;
};

// Blocks SIGINT, SIGTERM and SIGHUP (those not ignored at the start, so that
// `nohup` keeps working) in the calling thread, and so in every thread it
// starts from now on; returns them. For a program whose metrics writer is to
// see them: call it before any other thread starts.
sigset_t block_ending_signals();
