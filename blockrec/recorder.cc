#include "recorder.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "stop_signals.h"

Recorder::Recorder(const char* program, const char* device, UniqueFd port, FileSeries* files, BlockTap* tap,
                   ServiceNotifier& service, const sigset_t& let_in, std::optional<std::uint64_t> blocks,
                   BoardMetrics* metrics)
    : files_(files),
      tap_(tap),
      metrics_(metrics),
      service_(service),
      wait_(&stop_flag, let_in, this),
      board_(program, device, wait_, this),
      status_(&service),
      blocks_left_(blocks) {
  if (port) {
    board_.adopt(std::move(port));
  } else {
    // Away from the start: the status line waits for it, the tap gives
    // silence, and the stream's first try says why.
    status_.board_lost();
    if (tap_ != nullptr) tap_->board_lost();
  }
  if (service_.watchdog_every().count() > 0) next_watchdog_ = WaitClock::now();
}

bool Recorder::run() {
  Payload block;
  while (blocks_left_ != 0u && board_.next(block)) {
    if (files_ != nullptr && !files_->append(block)) return false;
    if (tap_ != nullptr) tap_->block_arrived(block);
    if (blocks_left_) --*blocks_left_;
    // The block's levels, measured once for the status line and the
    // metrics, and only when either shows them.
    if (status_.drawn() || metrics_ != nullptr) {
      const BlockLevels levels = measure_levels(block);
      status_.block_arrived(levels, board_.last_arrival());
      if (metrics_ != nullptr) metrics_->audio.take(levels, board_.last_arrival());
    }
    // While blocks come the wait seldom has to wake for a redraw.
    if (status_.drawn() && status_.next_redraw() <= board_.last_arrival()) tick();
  }
  return true;
}

bool Recorder::line_lost() {
  status_.board_lost();
  if (tap_ != nullptr) tap_->board_lost();
  return files_ == nullptr || files_->board_lost();
}

// A request for the next file is due at once; the redraw on its second; the
// files' work when it falls due (the checkpoint of audio not yet on the
// disk, so that a board gone silent leaves no audio unclaimed). The disk
// worker's news (a file finished) wakes the wait by itself.
WaitClock::time_point Recorder::next_tick() const {
  if (next_file_flag != 0) return WaitClock::time_point::min();
  const auto files_due = files_ != nullptr ? files_->next_due() : WaitClock::time_point::max();
  return std::min({status_.next_redraw(), files_due, next_watchdog_});
}

void Recorder::tick() {
  if (next_file_flag != 0) {
    next_file_flag = 0;
    if (files_ != nullptr) files_->next_file();
  }
  // A failed checkpoint ends the recording at the next block (or pauses
  // it); the failure has been reported, and the file keeps what reached it.
  if (files_ != nullptr) files_->tick();
  if (next_watchdog_ <= WaitClock::now()) {
    const auto every = service_.watchdog_every();
    if (files_ == nullptr || files_->disk_answering(every)) service_.watchdog();
    next_watchdog_ = WaitClock::now() + every;
  }
  if (status_.next_redraw() <= WaitClock::now()) {
    const Recording* file = files_ != nullptr ? files_->current() : nullptr;
    std::optional<std::uint32_t> stored;  // none: no files are kept
    if (files_ != nullptr) stored = file != nullptr ? file->data_bytes() : 0;
    status_.redraw(board_, stored, file != nullptr && files_->names_shown() ? file->path().c_str() : nullptr,
                   tap_ != nullptr ? tap_->figures() : std::nullopt);
  }
}
