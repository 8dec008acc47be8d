#include "status_line.h"

#include <cstdio>

#include "console.h"

namespace {

constexpr auto kRedrawPeriod = std::chrono::seconds(1);

long long whole_seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Appends to `out` as snprintf would, keeping track of what is left.
class LineWriter {
 public:
  LineWriter(char* out, std::size_t size) : out_(out), size_(size) {
    if (size_ > 0) out_[0] = '\0';
  }

  template <class... Args>
  void add(const char* fmt, Args... args) {
    if (used_ >= size_) return;
    const int n = std::snprintf(out_ + used_, size_ - used_, fmt, args...);
    if (n > 0) used_ += static_cast<std::size_t>(n);
  }

  void add_duration(const char* what, long long s) {
    add("%s %lld:%02lld:%02lld", what, s / 3600, s / 60 % 60, s % 60);
  }

 private:
  char* out_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace

void format_status_line(char* out, std::size_t size, const StatusView& v) {
  LineWriter line(out, size);
  line.add_duration("Recording", v.seconds);
  line.add(", %u bytes stored, ", static_cast<unsigned>(v.stored));
  switch (v.board) {
    case StatusView::Board::sending: {
      char left[8], right[8];
      format_level(left, sizeof left, v.peaks.left);
      format_level(right, sizeof right, v.peaks.right);
      line.add("L %s dB R %s dB", left, right);
      break;
    }
    case StatusView::Board::silent: line.add_duration("no audio for", v.quiet_seconds); break;
    case StatusView::Board::away: line.add_duration("waiting for the board for", v.quiet_seconds); break;
  }
  line.add(", %llu clipped", static_cast<unsigned long long>(v.clipped));
  if (v.skipped > 0) {
    line.add(", %llu byte%s skipped", static_cast<unsigned long long>(v.skipped), v.skipped == 1 ? "" : "s");
  }
  if (v.reconnects > 0) {
    line.add(", %llu reconnect%s", static_cast<unsigned long long>(v.reconnects), v.reconnects == 1 ? "" : "s");
  }
}

StatusLine::StatusLine()
    : drawn_(open_status_line()),
      started_(Clock::now()),
      quiet_since_(started_),
      next_redraw_(drawn_ ? started_ + kRedrawPeriod : Clock::time_point::max()) {}

void StatusLine::block_arrived(const Payload& block) {
  if (!drawn_) return;
  meter_.take(block);
  quiet_since_ = Clock::now();
}

void StatusLine::board_lost() {
  if (!drawn_) return;
  meter_.end_window();
  quiet_since_ = Clock::now();
}

void StatusLine::redraw(const BlockStream& board, std::uint32_t stored) {
  if (!drawn_) return;
  const auto now = Clock::now();
  // On the second from the start; after a long stall, a second from now.
  next_redraw_ += kRedrawPeriod;
  if (next_redraw_ <= now) next_redraw_ = now + kRedrawPeriod;

  StatusView view;
  view.seconds = whole_seconds(now - started_);
  view.stored = stored;
  if (!board.connected()) {
    view.board = StatusView::Board::away;
  } else if (!meter_.any_in_window()) {
    view.board = StatusView::Board::silent;
  }
  view.quiet_seconds = whole_seconds(now - quiet_since_);
  view.peaks = meter_.end_window();
  view.clipped = meter_.clipped();
  view.skipped = board.counters().skipped_bytes;
  const std::uint64_t connections = board.counters().connections;
  view.reconnects = connections > 1 ? connections - 1 : 0;
  char text[256];
  format_status_line(text, sizeof text, view);
  show_status(text);
}
