/*
 * Turns the time since construction and the stream's counters into one line of text in a fixed
 * buffer, which draw() shows as the status line.
 */
#include "progress_line.h"

#include <cstdio>

#include "console.h"

ProgressLine::ProgressLine()
    : enabled_(status_line_available()), started_(Every::Clock::now()), redraw_(std::chrono::seconds(1)) {}

void ProgressLine::draw(const StreamCounters& counters, std::uint32_t stored) {
  const auto recorded = Every::Clock::now() - started_;
  char text[160];
  format_progress(text, sizeof text, std::chrono::duration_cast<std::chrono::seconds>(recorded).count(),
                  stored, counters);
  show_status(text);
}

void format_progress(char* out, std::size_t size, long long seconds, std::uint32_t stored,
                     const StreamCounters& counters) {
  // snprintf returns the length the whole text needs, even when it was cut. 3725 seconds read
  // 1:02:05.
  int n = std::snprintf(out, size, "Recording %lld:%02lld:%02lld, %u bytes stored", seconds / 3600,
                        seconds / 60 % 60, seconds % 60, static_cast<unsigned>(stored));
  // False after an error or a cut text: size - n would then be zero or wrap round.
  const auto room = [&] { return n >= 0 && static_cast<std::size_t>(n) < size; };
  if (counters.skipped_bytes > 0 && room()) {
    n += std::snprintf(out + n, size - static_cast<std::size_t>(n), ", %llu byte%s skipped",
                       static_cast<unsigned long long>(counters.skipped_bytes),
                       counters.skipped_bytes == 1 ? "" : "s");
  }
  // The first connection is no reconnect; the test also keeps 0 from wrapping round.
  const std::uint64_t reconnects = counters.connections > 1 ? counters.connections - 1 : 0;
  if (reconnects > 0 && room()) {
    std::snprintf(out + n, size - static_cast<std::size_t>(n), ", %llu reconnect%s",
                  static_cast<unsigned long long>(reconnects), reconnects == 1 ? "" : "s");
  }
}
