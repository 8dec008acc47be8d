#include "board_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t kBlockNs = 8'000'000;  // 125 blocks a second
// The USB frame: the least error the envelope is taken to have.
constexpr double kFrameSeconds = 0.001;
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

}  // namespace

BoardRate::BoardRate() : published_offset_(kUnknown), published_bound_(kUnknown) {}

void BoardRate::restart() {
  blocks_ = 0;
  trend_ = 0;
  points_ = 0;
  next_ = 0;
  estimate_.reset();
  far_off_since_.reset();
  publish();
}

bool BoardRate::block_arrived(WaitClock::time_point at) {
  if (blocks_ == 0) first_ = at;
  const std::int64_t residual =
      std::chrono::duration_cast<std::chrono::nanoseconds>(at - first_).count() - blocks_ * kBlockNs;
  // Least of the residual with the rate found so far taken out: at 5000 ppm
  // the residual itself falls 50 ms in a segment, and its least would
  // always be the segment's last block.
  const double level = static_cast<double>(residual) - trend_ * static_cast<double>(blocks_);
  if (blocks_ % kSegmentBlocks == 0 || level < least_level_) {
    least_ = {blocks_, residual};
    least_level_ = level;
  }
  ++blocks_;
  return blocks_ % kSegmentBlocks == 0 && close_segment(at);
}

bool BoardRate::close_segment(WaitClock::time_point at) {
  ring_[next_] = least_;
  next_ = (next_ + 1) % kSegments;
  points_ = std::min(points_ + 1, kSegments);
  if (points_ < 2) return false;
  const Fit line = fit();
  trend_ = line.slope * kBlockNs;
  if (points_ < kLeastSegments) return false;
  estimate_ = line.estimate;
  publish();
  return far_off_held(at);
}

// The least-squares line through the ring's points, and the bound of its
// slope's error (board_rate.h). Times are in seconds from the oldest point.
BoardRate::Fit BoardRate::fit() const {
  const Point& oldest = ring_[points_ < kSegments ? 0 : next_];
  auto x_of = [&](const Point& p) { return static_cast<double>(p.block - oldest.block) * 0.008; };
  auto y_of = [&](const Point& p) { return static_cast<double>(p.residual_ns - oldest.residual_ns) * 1e-9; };

  const auto n = static_cast<double>(points_);
  double mean_x = 0, mean_y = 0;
  for (std::size_t i = 0; i < points_; ++i) {
    mean_x += x_of(ring_[i]);
    mean_y += y_of(ring_[i]);
  }
  mean_x /= n;
  mean_y /= n;
  double sxx = 0, sxy = 0, sum_dx = 0;
  for (std::size_t i = 0; i < points_; ++i) {
    const double dx = x_of(ring_[i]) - mean_x;
    sxx += dx * dx;
    sxy += dx * (y_of(ring_[i]) - mean_y);
    sum_dx += std::abs(dx);
  }
  const double slope = sxy / sxx;
  double low = 0, high = 0;
  for (std::size_t i = 0; i < points_; ++i) {
    const double off = y_of(ring_[i]) - mean_y - slope * (x_of(ring_[i]) - mean_x);
    low = std::min(low, off);
    high = std::max(high, off);
  }
  const double slope_bound = std::max(high - low, kFrameSeconds / 2) * sum_dx / sxx;
  // The residual falls by p / (1 + p) a second for a board p fast.
  const double offset = -slope / (1 + slope);
  return {slope, {offset * 1e6, slope_bound / ((1 + slope) * (1 + slope)) * 1e6}};
}

// Whether the offset has now been far off for ten minutes, the first time.
bool BoardRate::far_off_held(WaitClock::time_point at) {
  if (std::abs(estimate_->offset_ppm) - estimate_->bound_ppm <= kFarOffPpm) {
    far_off_since_.reset();
    return false;
  }
  if (!far_off_since_) far_off_since_ = at;
  if (far_off_told_ || at - *far_off_since_ < kFarOffHeld) return false;
  far_off_told_ = true;
  return true;
}

void BoardRate::publish() {
  published_offset_.store(estimate_ ? estimate_->offset_ppm : kUnknown, std::memory_order_relaxed);
  published_bound_.store(estimate_ ? estimate_->bound_ppm : kUnknown, std::memory_order_relaxed);
}
