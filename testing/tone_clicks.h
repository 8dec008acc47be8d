// The clicks in a recording of the board's test tone (test_tone.h) taken
// from blocksource's source: every place where the tone does not go on as
// it went, samples lost or inserted (a gap, a cycle given twice, a silence).
//
// The recording went through the sound server's resamplers, so it is
// compared with the tone as a tone, not byte by byte: each 5 ms window of
// each channel is fitted with a sine of that channel's pitch (measured over
// the whole recording), and a window whose fit leaves a large remainder, or
// whose amplitude is not the tone's, is broken. Broken windows less than 20
// ms apart are one click. So is a window whose sines' phases are not where
// the window before left them (a jump just between two windows). A click's shift is how many frames the tone moved
// on across it against the recording's time, from the sines' phases just
// before and just after: lost frames count up, frames inserted (a silence,
// a cycle given twice) down. A shift is known to a frame or two, but only
// modulo 1/220 s (72.7 frames), after which both of the tone's sines come
// round together: a quantum of a 48000 Hz graph lost (171 frames) shows as
// +25.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ToneClick {
  std::size_t frame = 0;   // the first broken window's
  std::size_t frames = 0;  // the broken windows' span
  long shift = 0;          // frames lost (> 0) or inserted (< 0), modulo 72.7: within [-36, 36]
  bool silence = false;    // a window of it held no tone at all
};

struct ToneClicks {
  std::size_t frames = 0;
  std::size_t began = 0;  // the tone's first frame
  std::size_t looked_at = 0;  // frames looked at, from began
  double left_hz = 0, right_hz = 0;
  std::vector<ToneClick> clicks;
};

// The clicks in `stereo`, 16-bit frames at 16000 Hz, left first. The
// silence before the tone, the first 10 ms of it and the last 100 ms of the
// recording (a recorder's last cycle may be cut short) are not looked at.
ToneClicks find_tone_clicks(const std::vector<std::int16_t>& stereo);
