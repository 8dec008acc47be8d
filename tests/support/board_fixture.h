// The stage of an end-to-end test: a scoped directory to run a program in
// (capture.wav lands there) and a simulated board plugged in at
// <dir>/ttyBOARD.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "block_framing.h"
#include "child_process.h"
#include "pty_device.h"
#include "temp_dir.h"

class BoardTest : public ::testing::Test {
 protected:
  // Starts `name` in the test's directory with `args` after the program path.
  std::unique_ptr<ChildProcess> start(const std::string& name, std::vector<std::string> args = {},
                                      Launch launch = {});
  // Starts `name` on the board and waits until it has set the port up.
  std::unique_ptr<ChildProcess> start_on_board(const std::string& name, Launch launch = {});

  std::string capture_path() const { return dir / "capture.wav"; }
  std::vector<std::uint8_t> capture_bytes() const;

  TempDir dir;
  PtyDevice board{dir / "ttyBOARD"};
};

// The payload of block `n` (known_stream.h): it names its block, and never
// holds the byte 0xCD, so that no part of it can pass for a sync word.
Payload numbered_payload(int n);
// The block numbers of the payloads in `payloads`, in order; -1 for a
// payload that is no block's.
std::vector<int> block_numbers(const std::vector<std::uint8_t>& payloads);

std::vector<std::uint8_t> concat(const std::vector<Payload>& payloads);

// Sends numbered blocks at the board's pace (one every 8 ms) for `period`,
// counting on from `*next`.
void stream_for(PtyDevice& board, milliseconds period, int* next);

std::vector<std::uint8_t> read_file(const std::string& path);

// What an independent WAV reader (Python's wave module) makes of a file.
struct WavReading {
  bool readable = false;
  std::string format;  // "channels=2 rate=16000 width=2 frames=384"
  std::vector<std::uint8_t> samples;
};
WavReading read_wav_independently(const std::string& path);

// What a reader of another kind makes of a sound file: `reader` is a script in
// tests/tools that prints a format line and the samples in hex.
WavReading read_sound_with(const std::string& reader, const std::string& path);

// Runs a tool to its end and returns what it printed on stdout.
std::string run_tool(const std::vector<std::string>& args);

// Whether `flac -t` passes a FLAC file: its frames' checksums, its length,
// its metadata. The one reader of a FLAC file of no audio, whose length
// reads as unknown (libsndfile refuses it, as it refuses flac's own).
bool flac_test_passes(const std::string& path);

// The file's sample bytes, past the 44-byte header.
std::vector<std::uint8_t> wav_data(const std::vector<std::uint8_t>& file);

// The sample bytes the header says follow it (its data_bytes field).
std::uint32_t claimed_data_bytes(const std::vector<std::uint8_t>& file);

// The line a program says after "open: No such file or directory" for
// `path`: what to do about the missing device.
std::string missing_device_advice(const std::string& program, const std::string& path);

// The environment that preloads the shared library `lib` into a program
// started with program(): into the program itself, not into an emulator in
// front of it.
std::vector<std::string> preload_env(const std::string& lib);
// The same for several libraries.
std::vector<std::string> preload_all(const std::vector<std::string>& libs);

// A seek point of a FLAC file, as metaflac lists it: the first sample of a
// frame, the frame's offset from the first frame, and its samples; a
// placeholder says none of them (all zero here).
struct SeekPoint {
  bool placeholder = false;
  std::uint64_t sample = 0;
  std::uint64_t offset = 0;
  unsigned frame_samples = 0;
  bool operator==(const SeekPoint&) const = default;
};
inline void PrintTo(const SeekPoint& p, std::ostream* os) {
  if (p.placeholder) {
    *os << "placeholder";
  } else {
    *os << "sample " << p.sample << " at " << p.offset << ", " << p.frame_samples << " samples";
  }
}
// The seek table of the FLAC file `path`, in its order (empty for none).
std::vector<SeekPoint> flac_seek_points(const std::string& path);
