// The recording itself: every block the board sends, into the recording's
// files and to its tap (block_tap.h), until a stop request, the duration
// asked for, or a failure; meanwhile the status line is kept up to date.
//
// It owns the program's one wait (waiter.h), and is what that wait runs when
// something falls due while no block comes: the status line's redraw (and
// the service manager's STATUS), a request for the next file (SIGUSR1),
// which is taken at once, the files' own work (file_series.h), the disk
// worker's news, and the service manager's watchdog: told that all is well
// while this loop runs and the disk answers, so that a recorder stuck on a
// disk that no longer answers is restarted, while one waiting for an
// unplugged board is left to wait. It is also
// what the block stream tells of the board: when the line goes, what has
// been recorded is put on the disk at once (the wait for the board may be
// long, and the recorder may be killed or lose power meanwhile).
#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>

#include "block_stream.h"
#include "block_tap.h"
#include "board_metrics.h"
#include "file_series.h"
#include "service_notify.h"
#include "status_line.h"
#include "unique_fd.h"
#include "waiter.h"

class Recorder final : public StreamEvents, public Ticker {
 public:
  // `program`, `device`, `files`, `tap` and `service` must stay valid
  // while the recorder lives; `files` or `tap` may be null, for none.
  // `port` is its open port, read first; none: the board is not to be had
  // yet (held by another program, or not open to this user), and the stream
  // waits for it. Stop requests raise stop_flag and
  // reach the program only while it waits, with the signal mask `let_in`.
  // `blocks`, when given, is how many blocks to record before stopping.
  // `metrics`, when given, takes in every block for the metrics file, and
  // must outlive the recorder.
  Recorder(const char* program, const char* device, UniqueFd port, FileSeries* files, BlockTap* tap,
           ServiceNotifier& service, const sigset_t& let_in, std::optional<std::uint64_t> blocks,
           BoardMetrics* metrics = nullptr);

  // Records until a stop request or the duration. Returns false when the
  // recording could not be written.
  bool run();

  // The stream's counts, readable from any thread.
  const BlockStream& stream() const { return board_; }

 private:
  bool line_lost() override;
  WaitClock::time_point next_tick() const override;
  int news_fd() const override { return files_ != nullptr ? files_->news_fd() : -1; }
  void tick() override;

  FileSeries* files_;
  BlockTap* tap_;
  BoardMetrics* metrics_;
  ServiceNotifier& service_;
  Waiter wait_;
  BlockStream board_;
  StatusLine status_;
  std::optional<std::uint64_t> blocks_left_;
  // When the service manager's watchdog is next told the recorder is well.
  WaitClock::time_point next_watchdog_ = WaitClock::time_point::max();
};
