// What every program keeps for its metrics file beside its stream's own
// counts and the board's measured rate (block_stream.h): the audio's
// (audio_counters.h); and the figures made of them all, on the metrics
// writer's thread.
#pragma once

#include "audio_counters.h"
#include "block_stream.h"
#include "metrics_text.h"

struct BoardMetrics {
  AudioCounters audio;

  // The writer: the figures now; the peaks start over.
  BoardFigures figures(const BlockStream& stream);
};
