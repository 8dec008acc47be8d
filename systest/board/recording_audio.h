// The audio of a recording as a reader gets it, for the checks of the
// system test's guests, which carry no audio tools: a WAV file's bytes that
// its header claims, a FLAC file's samples decoded (libFLAC) as 16-bit
// little-endian stereo, frame by frame up to the first that is not whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RecordingAudio {
  bool readable = false;
  std::vector<std::uint8_t> samples;
  // FLAC: what its STREAMINFO says (0: unknown), and whether the decoder
  // found every frame whole, to the end, and the MD5 of the audio right.
  std::uint64_t total_samples = 0;
  bool whole = false;
  bool md5_checked = false;
  std::string failure;
};

RecordingAudio read_recording(const std::string& path);
