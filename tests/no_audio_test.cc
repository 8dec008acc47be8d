// A recording under one plain name that ends before its first audio, on a
// failure or a stop: the file it leaves plays, as a recording of no audio
// (a WAV file's 44-byte header that claims none, a FLAC file's metadata
// that says 0 samples), and stderr says what ended it.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

enum class Ending {
  first_write_fails,  // the file may grow only so far: room for its beginning, none for audio
  board_gone_stop,    // the board goes before its first block, then a stop
};

struct NoAudioCase {
  const char* name;
  const char* output;
  Ending ending;
  rlim_t file_size_limit;  // for first_write_fails
  int code;
  const char* lines;
};

class NoAudio : public BoardTest, public ::testing::WithParamInterface<NoAudioCase> {};

TEST_P(NoAudio, LeavesAFileThatPlaysAsNoAudioAndSaysWhy) {
  const NoAudioCase& c = GetParam();
  Launch launch;
  if (c.ending == Ending::first_write_fails) launch.file_size_limit = c.file_size_limit;
  auto child = start("blockrec", {"-o", c.output, board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  std::optional<ExitStatus> status;
  if (c.ending == Ending::first_write_fails) {
    // A FLAC file's first frame takes 32 blocks to gather.
    board.set_patience(0ms);  // the recorder stops reading at the failure
    for (int i = 0; i < 400 && !(status = child->wait(1ms)); ++i) board.send_block(numbered_payload(i));
  } else {
    board.unplug();
    ASSERT_TRUE(child->wait_for_stderr("Device disconnected, retrying...\n", 5s));
    child->send_signal(SIGINT);
  }
  if (!status) status = child->wait(5s);

  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(c.code, status->code);
  EXPECT_EQ(c.lines, child->err());
  const std::string path = dir / c.output;
  if (std::string(c.output).ends_with(".wav")) {
    const auto file = read_file(path);
    EXPECT_EQ(44u, file.size());
    EXPECT_EQ(0u, claimed_data_bytes(file));
    const WavReading wav = read_wav_independently(path);
    EXPECT_TRUE(wav.readable);
    EXPECT_EQ("channels=2 rate=16000 width=2 frames=0", wav.format);
  } else {
    EXPECT_TRUE(flac_test_passes(path)) << c.output << ": " << read_file(path).size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoAudio,
    ::testing::Values(
        NoAudioCase{"WavWhoseFirstWriteFails", "take.wav", Ending::first_write_fails, 44 + 100, 1,
                    "Recording into take.wav\n"
                    "fflush: File too large\n"
                    "Saved take.wav with 0 bytes of audio\n"},
        NoAudioCase{"WavAfterTheBoardWentAndAStop", "take.wav", Ending::board_gone_stop, 0, 0,
                    "Recording into take.wav\n"
                    "Device disconnected, retrying...\n"
                    "Saved take.wav with 0 bytes of audio\n"},
        // Room for the metadata (about 6.6 KB), none for the first frame (16 KB).
        NoAudioCase{"FlacWhoseFirstFrameFails", "take.flac", Ending::first_write_fails, 8192, 1,
                    "Recording into take.flac\n"
                    "write: File too large\n"
                    "Saved take.flac with 0 bytes of audio\n"},
        NoAudioCase{"FlacAfterTheBoardWentAndAStop", "take.flac", Ending::board_gone_stop, 0, 0,
                    "Recording into take.flac\n"
                    "Device disconnected, retrying...\n"
                    "Saved take.flac with 0 bytes of audio\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
