#include "status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "console.h"

namespace {

constexpr auto kRedrawPeriod = std::chrono::seconds(1);
// The board's rate is shown once its bound is this small.
constexpr double kRateShownWithin = 5;

long long whole_seconds(WaitClock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// One part of the line, with its rank: the lowest ranks give way first when
// the terminal is too narrow for all.
struct Field {
  char text[256] = "";
  int rank = 0;
  const char* lead = ", ";  // what comes before it, but for the first
};

template <class... Args>
void set(Field& f, int rank, const char* fmt, Args... args) {
  std::snprintf(f.text, sizeof f.text, fmt, args...);
  f.rank = rank;
}

void set_duration(Field& f, int rank, const char* what, long long s) {
  set(f, rank, "%s %lld:%02lld:%02lld", what, s / 3600, s / 60 % 60, s % 60);
}

// Ranks, the least needed first.
enum Rank {
  kRate = 1,
  kSkipped,
  kReconnects,
  kSourceFaults,
  kClipped,
  kSourceBuffer,
  kSourceRuns,
  kStored,
  kFile,
  kSourceConsumers,
  kKept
};

// "N things", or "1 thing".
void set_count(Field& f, int rank, std::uint64_t n, const char* one, const char* many) {
  set(f, rank, "%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : many);
}

// The source's fields: who records from it, its buffer, the gaps counted.
std::size_t set_source(Field* f, const SourceFigures& src) {
  std::size_t n = 0;
  if (src.consumers == 0) {
    set(f[n++], kSourceConsumers, "%s", "recorded by none");
  } else {
    set(f[n++], kSourceConsumers, "recorded by %llu", static_cast<unsigned long long>(src.consumers));
  }
  set(f[n++], kSourceBuffer, "buffer %.0f ms", src.buffer_seconds * 1000);
  set_count(f[n++], kSourceRuns, src.underruns, "underrun", "underruns");
  set_count(f[n++], kSourceRuns, src.overruns, "overrun", "overruns");
  if (src.missed_cycles > 0) set_count(f[n++], kSourceFaults, src.missed_cycles, "missed cycle", "missed cycles");
  if (src.late_cycles > 0) set_count(f[n++], kSourceFaults, src.late_cycles, "late cycle", "late cycles");
  if (src.rate_jumps > 0) set_count(f[n++], kSourceFaults, src.rate_jumps, "rate jump", "rate jumps");
  return n;
}

}  // namespace

std::optional<double> rate_shown(const std::optional<RateEstimate>& rate) {
  if (!rate || rate->bound_ppm > kRateShownWithin) return std::nullopt;
  return rate->offset_ppm;
}

void format_status_line(char* out, std::size_t size, const StatusView& v, int width) {
  Field fields[16];
  std::size_t n = 0;
  set_duration(fields[n++], kKept, v.files ? "Recording" : "Offering", v.seconds);
  if (v.file != nullptr) {
    set(fields[n], kFile, "%s", v.file);
    fields[n++].lead = " into ";
  }
  if (v.files) set(fields[n++], kStored, "%u bytes stored", static_cast<unsigned>(v.stored));
  switch (v.board) {
    case StatusView::Board::sending: {
      char left[8], right[8];
      format_level(left, sizeof left, v.peaks.left);
      format_level(right, sizeof right, v.peaks.right);
      set(fields[n++], kKept, "L %s dB R %s dB", left, right);
      break;
    }
    case StatusView::Board::silent: set_duration(fields[n++], kKept, "no audio for", v.quiet_seconds); break;
    case StatusView::Board::away:
      set_duration(fields[n++], kKept, "waiting for the board for", v.quiet_seconds);
      break;
  }
  set(fields[n++], kClipped, "%llu clipped", static_cast<unsigned long long>(v.clipped));
  if (v.skipped > 0) {
    set(fields[n++], kSkipped, "%llu byte%s skipped", static_cast<unsigned long long>(v.skipped),
        v.skipped == 1 ? "" : "s");
  }
  if (v.reconnects > 0) {
    set(fields[n++], kReconnects, "%llu reconnect%s", static_cast<unsigned long long>(v.reconnects),
        v.reconnects == 1 ? "" : "s");
  }
  if (v.source) n += set_source(fields + n, *v.source);
  if (v.board_ppm) {
    const long long ppm = std::llround(*v.board_ppm);
    set(fields[n++], kRate, ppm == 0 ? "board 0 ppm" : "board %+lld ppm", ppm);
  }

  // The last column is left free: a terminal that wraps there would leave
  // a stale row at every redraw.
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : size;
  auto length = [&](int dropped_below) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (fields[i].rank < dropped_below) continue;
      total += (total > 0 ? std::strlen(fields[i].lead) : 0) + std::strlen(fields[i].text);
    }
    return total;
  };
  int keep_from = kRate;
  while (keep_from < kKept && length(keep_from) > room) ++keep_from;

  std::size_t used = 0;
  if (size > 0) out[0] = '\0';
  for (std::size_t i = 0; i < n && used + 1 < size; ++i) {
    if (fields[i].rank < keep_from) continue;
    const int w = std::snprintf(out + used, size - used, "%s%s", used > 0 ? fields[i].lead : "", fields[i].text);
    if (w > 0) used = std::min(size - 1, used + static_cast<std::size_t>(w));
  }
  if (room < used) out[room] = '\0';
}

StatusLine::StatusLine(ServiceNotifier* service)
    : drawn_(open_status_line()),
      service_(service != nullptr && service->active() ? service : nullptr),
      started_(WaitClock::now()),
      quiet_since_(started_),
      next_redraw_(drawn() ? started_ + kRedrawPeriod : WaitClock::time_point::max()) {}

void StatusLine::block_arrived(const BlockLevels& levels, WaitClock::time_point at) {
  if (!drawn()) return;
  meter_.take(levels);
  quiet_since_ = at;
}

void StatusLine::board_lost() {
  if (!drawn()) return;
  meter_.end_window();
  quiet_since_ = WaitClock::now();
}

void StatusLine::redraw(const BlockStream& board, std::optional<std::uint32_t> stored, const char* file,
                        const std::optional<SourceFigures>& source) {
  if (!drawn()) return;
  const auto now = WaitClock::now();
  // On the second from the start; after a long stall, a second from now.
  next_redraw_ += kRedrawPeriod;
  if (next_redraw_ <= now) next_redraw_ = now + kRedrawPeriod;

  StatusView view;
  view.seconds = whole_seconds(now - started_);
  view.stored = stored.value_or(0);
  view.files = stored.has_value();
  view.file = file;
  if (!board.connected()) {
    view.board = StatusView::Board::away;
  } else if (!meter_.any_in_window()) {
    view.board = StatusView::Board::silent;
  }
  view.quiet_seconds = whole_seconds(now - quiet_since_);
  view.peaks = meter_.end_window();
  view.clipped = meter_.clipped();
  view.skipped = board.counters().skipped_bytes;
  view.reconnects = board.counters().reconnects();
  view.board_ppm = rate_shown(board.rate().estimate());
  view.source = source;
  char text[512];
  if (drawn_) {
    format_status_line(text, sizeof text, view, status_width());
    show_status(text);
  }
  if (service_ != nullptr) {
    format_status_line(text, sizeof text, view);
    service_->status(text);
  }
}
