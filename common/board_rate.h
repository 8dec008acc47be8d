// The board's rate, measured against the machine's monotonic clock: how many
// parts per million the board sends faster (above 0) or slower (below 0)
// than the 125 blocks a second it should, and a bound of how far that
// figure may be off.
//
// The board's crystal is good to some tens of ppm; a figure far off means a
// crystal or a USB bridge that runs off, or blocks lost on the way (a lost
// block counts as a block not sent: the board then seems slower). The
// monotonic clock is the machine's own, steered by NTP where NTP runs, so
// that the figure is then against true seconds.
//
// The measure. Block n of a connection arrives at arrival(n), and should by
// the nominal pace at arrival(0) + n * 8 ms; the residual
//
//   r(n) = arrival(n) - arrival(0) - n * 8 ms
//
// grows by -8 ms * p / (1 + p) a block for a board p fast, plus the delay
// of each block on its way. That delay is noisy: the blocks come in USB
// bursts (several in one read, on 1 ms frames), a busy machine reads them
// a few ms late and now and then 30 ms or more. Counting blocks over the
// time elapsed therefore errs by the spread of the delay over the time, a
// whole stall at once. But the delay is never below what the link takes,
// and among the 1250 blocks of 10 s some block nearly always comes through
// at that least delay: the lower envelope of r, its least value in each
// 10-second segment, is far steadier than any one arrival and ignores the
// stalls and bursts altogether.
//
// So each segment's least residual (and the block it fell on) goes into a
// fixed ring of the last 360 segments (an hour), and once twelve (two
// minutes) are in, a least-squares line through them gives the offset. The
// least is taken with the slope fitted so far taken out: a board 5000 ppm
// fast has its residual fall 50 ms in a segment, and the plain least would
// always be the segment's last block, as late as it happened to be.
//
// What bounds the error: if every point of the envelope sits within a band
// of height E above the true line, the slope of a least-squares fit errs by
// at most E/2 * sum |w_i|, w_i being each point's weight in the slope,
// (x_i - mean x) / sum (x_i - mean x)^2; for points spaced evenly over a
// span T, sum |w_i| is about 3/T. E is taken as twice the spread of the
// points around the fitted line (the fit takes in some of what raises a run
// of points: in the worst such case, half the points raised, the error
// still comes to under 0.6 of the bound), and never below one USB frame of
// 1 ms: a board whose blocks
// fall at a phase of the frames that scarcely moves (one 1 ppm off crosses
// a frame in 17 minutes) shows no spread, yet may be off by up to a frame
// over the span. So bound = max(spread, 0.5 ms) * sum |w_i|. A delay that
// itself grows steadily for tens of minutes (a machine ever busier) cannot
// be told from a rate; beyond a frame's worth it is not allowed for.
//
// What that reaches, with delays of a few ms, stalls of 30-60 ms and USB's
// 1 ms frames (tests/board_rate_test.cc): a bound of about 25 ppm at two
// minutes, 2.5-5 ppm after ten and 0.4-0.9 ppm after an hour, where it
// stays as the window moves on; the estimate itself is then within 0.3 and
// 0.03 ppm of the truth. That is far finer than a block's worth (133 ppm
// of a minute, 2 ppm of an hour), each arrival being timed to the
// nanosecond. Busy spells of 20 ms for half a minute every few
// minutes widen the bound tenfold (the spread grows with them), the
// estimate hardly. A single lost block is a step of 8 ms in the envelope:
// the spread, and so the bound, grows with it until the step has left the
// window. Counting blocks over the time alone would be 17 ppm off after an
// hour whose last block came 60 ms late.
//
// The cost per block is a few sums and a comparison; the fit
// runs once a segment, over the ring, without allocating. Each fit is
// published in atomics that another thread reads cheaply (NaN until known).
//
// It also watches for a board far off: an offset beyond 1000 ppm either way
// (the estimate less its bound) that holds at every fit for ten minutes is
// news once for the life of the object, however many connections it sees.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "wait_clock.h"

struct RateEstimate {
  double offset_ppm = 0;  // above 0: the board sends faster than 125 blocks a second
  double bound_ppm = 0;   // how far offset_ppm may be from the truth
};

class BoardRate {
 public:
  static constexpr std::int64_t kSegmentBlocks = 1250;  // 10 s of blocks
  static constexpr std::size_t kSegments = 360;         // the window: an hour
  static constexpr std::size_t kLeastSegments = 12;     // two minutes before the first estimate
  // Beyond this, held for kFarOffHeld, is news.
  static constexpr double kFarOffPpm = 1000;
  static constexpr auto kFarOffHeld = std::chrono::minutes(10);

  BoardRate();
  BoardRate(const BoardRate&) = delete;
  BoardRate& operator=(const BoardRate&) = delete;

  // A new connection: what the last one measured is forgotten.
  void restart();

  // Block after block of the connection, with the time each arrived whole.
  // Returns true once for the life of the object, at the fit where the
  // offset has been far off for ten minutes.
  bool block_arrived(WaitClock::time_point at);

  // The connection's estimate, once it has one.
  const std::optional<RateEstimate>& estimate() const { return estimate_; }

  // The last estimate, from any thread; NaN until there is one.
  double published_offset_ppm() const { return published_offset_.load(std::memory_order_relaxed); }
  double published_bound_ppm() const { return published_bound_.load(std::memory_order_relaxed); }

 private:
  // A segment's least residual and the block it fell on.
  struct Point {
    std::int64_t block = 0;
    std::int64_t residual_ns = 0;
  };

  // The line through the ring's points: its slope, and what it says.
  struct Fit {
    double slope = 0;  // of the residual, in seconds a second
    RateEstimate estimate;
  };

  bool close_segment(WaitClock::time_point at);
  Fit fit() const;
  bool far_off_held(WaitClock::time_point at);
  void publish();

  // This connection.
  std::int64_t blocks_ = 0;
  WaitClock::time_point first_{};
  double trend_ = 0;  // the residual's fall a block, as last fitted, in ns
  Point least_{};     // in the segment under way
  double least_level_ = 0;  // its residual with the trend taken out
  std::array<Point, kSegments> ring_{};
  std::size_t points_ = 0;  // in the ring
  std::size_t next_ = 0;    // where the next one goes
  std::optional<RateEstimate> estimate_;
  std::optional<WaitClock::time_point> far_off_since_;

  bool far_off_told_ = false;  // for the life of the object
  std::atomic<double> published_offset_;
  std::atomic<double> published_bound_;
  static_assert(std::atomic<double>::is_always_lock_free);
};
