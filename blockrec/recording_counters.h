// What a recording's files count for the metrics file (metrics_text.h),
// kept by the parts that do the work and read by the metrics writer's
// thread: each kept by one thread (the recorder's, or the disk worker's for
// its waits), every one a relaxed atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "tally.h"

struct RecordingCounters {
  Tally stored_bytes;          // audio put into files (file_series.h)
  Tally files_saved;           // files finished and named
  Tally files_deleted;         // by retention (retention.h)
  Tally paused_dropped_bytes;  // audio not recorded while paused (disk_pause.h)
  std::atomic<bool> paused{false};
  // The finished recordings of the pattern in its folders, and their bytes
  // (retention's index, kept for the metrics when no limit asks for it).
  std::atomic<std::uint64_t> finished_files{0};
  std::atomic<std::uint64_t> finished_bytes{0};
  // The disk worker's longest call in the interval, and when the call under
  // way began (0: none), both in nanoseconds of the monotonic clock.
  PeakHold<std::int64_t> longest_disk_call{0};
  std::atomic<std::int64_t> disk_call_since{0};
};
