#include "tone_clicks.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

constexpr double kRate = 16000;
constexpr double kAmplitude = 8000;  // the tone's
constexpr std::size_t kWindow = 80;  // 5 ms
constexpr std::size_t kJoined = 4;   // windows: broken ones this near are one click
// The most a sine's phase moves from one window to the next (radians): the
// pitch moving with the source's rate moves it by a hundredth; a frame
// lost or given twice by a sixth at 440 Hz.
constexpr double kLargestStep = 0.1;
// Frames after which both sines come round together (to a fraction of a
// frame): 1/220 s, 440 and 660 Hz being 2 and 3 times 220.
constexpr double kRound = kRate / 220;

double sample(const std::vector<std::int16_t>& stereo, std::size_t frame, int channel) {
  return stereo[2 * frame + static_cast<std::size_t>(channel)];
}

// The pitch of `channel` over [from, to): its rising zero crossings, placed
// between samples, counted over the time between the first and the last.
double pitch(const std::vector<std::int16_t>& stereo, int channel, std::size_t from, std::size_t to) {
  double first = -1, last = -1;
  std::size_t crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    const double a = sample(stereo, i - 1, channel), b = sample(stereo, i, channel);
    if (a >= 0 || b < 0) continue;
    const double at = static_cast<double>(i - 1) + a / (a - b);
    if (first < 0) first = at;
    last = at;
    ++crossings;
  }
  return crossings < 2 ? 0 : static_cast<double>(crossings - 1) * kRate / (last - first);
}

// A window's least-squares sine at `hz`: its amplitude, its phase against
// the sine that starts at frame 0, and the remainder's root mean square.
struct Fit {
  double amplitude = 0, phase = 0, rest = 0;
};

Fit fit(const std::vector<std::int16_t>& stereo, int channel, std::size_t from, double hz) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  const double step = 2 * std::numbers::pi * hz / kRate;
  for (std::size_t i = from; i < from + kWindow; ++i) {
    const double phase = step * static_cast<double>(i);
    const double s = std::sin(phase), c = std::cos(phase), x = sample(stereo, i, channel);
    ss += s * s, sc += s * c, cc += c * c, xs += x * s, xc += x * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double rest = 0;
  for (std::size_t i = from; i < from + kWindow; ++i) {
    const double phase = step * static_cast<double>(i);
    const double e = sample(stereo, i, channel) - a * std::sin(phase) - b * std::cos(phase);
    rest += e * e;
  }
  return Fit{std::hypot(a, b), std::atan2(b, a), std::sqrt(rest / kWindow)};
}

bool is_tone(const Fit& f) { return std::abs(f.amplitude - kAmplitude) < 800 && f.rest < 800; }

// The distance between two angles.
double apart(double a, double b) {
  const double d = std::remainder(a - b, 2 * std::numbers::pi);
  return std::abs(d);
}

// How many frames the tone moved on from a window whose fits were
// `before` to one whose fits are `after`: the whole shift that best turns
// both channels' phases from one into the other.
long shift_between(const Fit before[2], const Fit after[2], const double hz[2]) {
  long best = 0;
  double least = 1e9;
  const auto half = static_cast<long>(kRound / 2);
  for (long k = -half; k <= half; ++k) {
    double miss = 0;
    for (int ch = 0; ch < 2; ++ch) {
      const double moved = 2 * std::numbers::pi * hz[ch] * static_cast<double>(k) / kRate;
      miss += apart(after[ch].phase - before[ch].phase, moved);
    }
    if (miss < least) least = miss, best = k;
  }
  return best;
}

}  // namespace

ToneClicks find_tone_clicks(const std::vector<std::int16_t>& stereo) {
  ToneClicks r;
  r.frames = stereo.size() / 2;
  while (r.began < r.frames && std::abs(sample(stereo, r.began, 0)) < 200) ++r.began;
  const std::size_t end = r.frames > 1600 ? r.frames - 1600 : 0;
  if (r.began + 160 + kWindow > end) return r;
  r.left_hz = pitch(stereo, 0, r.began, end);
  r.right_hz = pitch(stereo, 1, r.began, end);
  const double hz[2] = {r.left_hz, r.right_hz};

  std::optional<ToneClick> open;  // the click under way
  Fit last[2], last_good[2], before[2];
  std::size_t last_broken = 0;
  std::size_t at = r.began + 160;
  for (; at + kWindow <= end; at += kWindow) {
    const Fit f[2] = {fit(stereo, 0, at, hz[0]), fit(stereo, 1, at, hz[1])};
    // The tone, and where the window before left it: a jump between two
    // windows leaves each a clean sine.
    const bool first = at == r.began + 160;
    const bool whole = is_tone(f[0]) && is_tone(f[1]) &&
                       (first || (apart(f[0].phase, last[0].phase) < kLargestStep &&
                                  apart(f[1].phase, last[1].phase) < kLargestStep));
    last[0] = f[0], last[1] = f[1];
    if (!whole) {
      if (!open) {
        open = ToneClick{at, 0, 0, false};
        before[0] = last_good[0], before[1] = last_good[1];
      }
      open->silence = open->silence || (f[0].amplitude < 800 && f[1].amplitude < 800);
      last_broken = at;
      continue;
    }
    if (open && at - last_broken > kJoined * kWindow) {
      open->frames = last_broken + kWindow - open->frame;
      open->shift = shift_between(before, f, hz);
      r.clicks.push_back(*open);
      open.reset();
    }
    last_good[0] = f[0], last_good[1] = f[1];
  }
  if (open) {
    open->frames = last_broken + kWindow - open->frame;
    r.clicks.push_back(*open);
  }
  r.looked_at = at - r.began;
  return r;
}
