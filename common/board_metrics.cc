#include "board_metrics.h"

#include "console.h"

BoardFigures BoardMetrics::figures(const StreamCounters& stream) {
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
  f.rate_offset_ppm = rate_offset_ppm.load(std::memory_order_relaxed);
  f.rate_uncertainty_ppm = rate_uncertainty_ppm.load(std::memory_order_relaxed);
  f.dropped_lines = console_dropped_lines();
  return f;
}
