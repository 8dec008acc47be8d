// The status line blockrec keeps on a terminal while it records, redrawn in
// place about once a second, whether blocks come or not:
//
//   Recording 0:01:23, 5312000 bytes stored, L -18 dB R -21 dB, 0 clipped
//   Recording 0:01:30, 5312000 bytes stored, no audio for 0:00:07, 0 clipped
//   Recording 0:01:42, 5312000 bytes stored, waiting for the board for 0:00:12, 0 clipped, 1 reconnect
//
// The levels are each channel's peak over the last second in dBFS (left is
// the first sample of each frame); "clipped" counts the samples at full scale
// so far. When no block came in the last second the line says for how long
// none has come, or, with the board unplugged, for how long it has been
// waiting. The bytes skipped while looking for a sync word and the
// reconnects appear once they are not zero.
//
// When stderr is not a terminal nothing is drawn, nothing is measured and no
// timer runs: scripts see only the program's messages, and the program makes
// the system calls it would make without a status line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "block_framing.h"
#include "block_stream.h"
#include "level_meter.h"
#include "redraw_timer.h"

// What one drawing of the line shows.
struct ProgressView {
  enum class Board { sending, silent, away };

  long long seconds = 0;  // since the recording began
  std::uint32_t stored = 0;
  Board board = Board::sending;
  long long quiet_seconds = 0;  // silent: since the last block; away: since the line went
  Peaks peaks;                  // sending: over the last second
  std::uint64_t clipped = 0;
  std::uint64_t skipped = 0;
  std::uint64_t reconnects = 0;
};

void format_progress(char* out, std::size_t size, const ProgressView& view);

class ProgressLine {
 public:
  ProgressLine();

  bool drawn() const { return drawn_; }

  // A block came: its levels are measured, when the line is drawn.
  void heard(const Payload& block);
  // The board went away; the wait for it starts now.
  void lost();
  // Redraws the line when its second has come.
  void redraw_if_due(const BlockStream& board, std::uint32_t stored);

 private:
  using Clock = std::chrono::steady_clock;

  bool due();

  bool drawn_;
  std::optional<RedrawTimer> timer_;  // only while the line is drawn
  LevelMeter meter_;
  Clock::time_point started_;
  Clock::time_point quiet_since_;  // the last block, or the board going away
};
