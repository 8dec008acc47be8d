// What every program keeps for its metrics file beside its stream's own
// counts (block_stream.h): the audio's (audio_counters.h) and the board's
// measured rate, NaN until it is measured; and the figures made of them
// all, on the metrics writer's thread.
#pragma once

#include <atomic>
#include <limits>

#include "audio_counters.h"
#include "block_stream.h"
#include "metrics_text.h"

struct BoardMetrics {
  AudioCounters audio;
  std::atomic<double> rate_offset_ppm{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> rate_uncertainty_ppm{std::numeric_limits<double>::quiet_NaN()};

  // The writer: the figures now; the peaks start over.
  BoardFigures figures(const StreamCounters& stream);
};
