// The status line blockrec keeps on a terminal while it records, redrawn in
// place about once a second, whether blocks come or not:
//
//   Recording 0:01:23, 5312000 bytes stored, L -18 dB R -21 dB, 0 clipped
//   Recording 0:01:30, 5312000 bytes stored, no audio for 0:00:07, 0 clipped
//   Recording 0:01:42, 5312000 bytes stored, waiting for the board for 0:00:12, 0 clipped, 1 reconnect
//   Recording 1:02:03 into 2026-12-21/140000.wav, 5312000 bytes stored, L -18 dB R -21 dB, 0 clipped
//   Recording 0:12:40, 48640000 bytes stored, L -18 dB R -21 dB, 0 clipped, board +12 ppm
//   Offering 0:01:23, L -18 dB R -21 dB, 0 clipped, recorded by 2, buffer 98 ms, 0 underruns, 0 overruns
//
// (the last from blocksource offering its source with no files to keep:
// how many applications record from it, the audio its buffer holds now, and
// the gaps it counted so far, its missed cycles, late cycles and rate jumps
// once they are not zero; see blocksource(1)).
// The file's name is shown when blockrec was given options (files named by
// time, or another name), with the bytes stored in it. The levels are each
// channel's peak over the last second in dBFS (left is
// the first sample of each frame); "clipped" counts the samples at full scale
// so far. When no block came in the last second the line says for how long
// none has come, or, with the board unplugged, for how long it has been
// waiting. The bytes skipped while looking for a sync word and the
// reconnects appear once they are not zero. The board's rate against 125
// blocks a second (board_rate.h) appears once it is known to 5 ppm, some ten
// minutes into a connection, in whole ppm.
//
// The redraws are due on the second from the start. The recorder redraws
// when one is due as blocks come, and its wait (waiter.h) wakes for the next
// one while no block comes. Under a service manager that listens
// (service_notify.h) the same line, as wide as it takes, is its STATUS. When
// stderr is not a terminal and no manager listens, nothing is drawn, nothing
// is measured and no redraw ever falls due: scripts see only the program's
// messages, and the program makes the system calls it would make without a
// status line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "block_framing.h"
#include "block_stream.h"
#include "board_rate.h"
#include "level_meter.h"
#include "metrics_text.h"
#include "service_notify.h"
#include "wait_clock.h"

// What one drawing of the line shows.
struct StatusView {
  enum class Board { sending, silent, away };

  long long seconds = 0;  // since the recording began
  const char* file = nullptr;  // the file being written, when its name is shown
  std::uint32_t stored = 0;   // in it
  bool files = true;          // false: no files are kept, the board is only offered
  Board board = Board::sending;
  long long quiet_seconds = 0;  // silent: since the last block; away: since the line went
  Peaks peaks;                  // sending: over the last second
  std::uint64_t clipped = 0;
  std::uint64_t skipped = 0;
  std::uint64_t reconnects = 0;
  std::optional<double> board_ppm;  // the board's rate, when known well enough to show
  std::optional<SourceFigures> source;  // blocksource's source
};

// The board's rate as the line shows it: once its bound is within 5 ppm.
std::optional<double> rate_shown(const std::optional<RateEstimate>& rate);

// The line for `view`, fitted to a terminal `width` columns wide (0: as
// wide as it takes): the board's rate, the bytes skipped, the reconnects,
// the source's missed and late cycles and rate jumps, the clipped count, the
// source's buffer, its underruns and overruns and the bytes stored give way
// in that order, and what still does not fit is cut off.
void format_status_line(char* out, std::size_t size, const StatusView& view, int width = 0);

class StatusLine {
 public:

  // `service`, when given, must outlive the line.
  explicit StatusLine(ServiceNotifier* service = nullptr);

  // Whether the line is drawn on a terminal or told to a service manager.
  bool drawn() const { return drawn_ || service_ != nullptr; }

  // A block came, at `at`, with `levels`: they count, when the line is drawn.
  void block_arrived(const BlockLevels& levels, WaitClock::time_point at);
  // The board went away; the wait for it starts now.
  void board_lost();

  // When the next redraw is due: WaitClock::time_point::max() when the line is
  // not drawn.
  WaitClock::time_point next_redraw() const { return next_redraw_; }
  // Draws the line as it stands now, with the bytes `stored` in the current
  // file and its name, when `file` is given, and the `source`'s figures,
  // when there is one; the next redraw is due a second later.
  // No `stored`: no files are kept.
  void redraw(const BlockStream& board, std::optional<std::uint32_t> stored, const char* file = nullptr,
              const std::optional<SourceFigures>& source = std::nullopt);

 private:
  bool drawn_;
  ServiceNotifier* service_;
  LevelMeter meter_;
  WaitClock::time_point started_;
  WaitClock::time_point quiet_since_;  // the last block, or the board going away
  WaitClock::time_point next_redraw_;
};
