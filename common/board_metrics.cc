#include "board_metrics.h"

#include "console.h"

BoardFigures BoardMetrics::figures(const BlockStream& board) {
  const StreamCounters& stream = board.counters();
  BoardFigures f;
  f.blocks = stream.blocks;
  f.skipped_bytes = stream.skipped_bytes;
  f.reconnects = stream.reconnects();
  f.connected = stream.connected.load(std::memory_order_relaxed);
  f.last_block_seconds = static_cast<double>(audio.last_block_ns()) / 1e9;
  for (const auto c : {AudioCounters::kLeft, AudioCounters::kRight}) {
    f.peak_dbfs[c] = peak_dbfs(audio.take_peak(c));
    f.full_scale[c] = audio.full_scale(c);
  }
  // NaN until the rate is known, and again from each new connection.
  f.rate_offset_ppm = board.rate().published_offset_ppm();
  f.rate_uncertainty_ppm = board.rate().published_bound_ppm();
  f.dropped_lines = console_dropped_lines();
  return f;
}
