// The recordings and the live stream as the audio tools that users feed them
// to see them: sox and libsndfile, on the simulated board's test tone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "test_tone.h"

#include <filesystem>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Trims the newline that ends soxi's output, so callers can compare the answer with a bare value
// such as "16000".
std::string soxi(const char* what, const std::string& path) {
  std::string out = run_tool({TEST_SOXI, what, path});
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Blocks are numbered from 0 on every call, so a test that keeps the returned vector can compare a
// recording with exactly what it sent.
std::vector<Payload> tone(int blocks) {
  std::vector<Payload> t;
  for (int i = 0; i < blocks; ++i) t.push_back(tone_block(static_cast<std::uint64_t>(i)));
  return t;
}

void expect_read_by_sox_and_libsndfile(const std::string& path, const std::vector<std::uint8_t>& samples) {
  // A frame is two channels of 16 bits, 4 bytes: 50 blocks of 128 frames are 25600 bytes, so 6400
  // frames.
  const std::string frames = std::to_string(samples.size() / 4);
  EXPECT_EQ("2", soxi("-c", path));
  EXPECT_EQ("16000", soxi("-r", path));
  EXPECT_EQ("16", soxi("-b", path));
  EXPECT_EQ("Signed Integer PCM", soxi("-e", path));
  EXPECT_EQ(frames, soxi("-s", path));
  const WavReading sndfile = read_sound_with("sndfile_read.py", path);
  // A failed ASSERT here leaves only this helper; the calling test runs on, marked as failed.
  ASSERT_TRUE(sndfile.readable);
  EXPECT_EQ("channels=2 rate=16000 subtype=PCM_16 frames=" + frames, sndfile.format);
  EXPECT_EQ(samples, sndfile.samples);
}

class Interop : public BoardTest {};

TEST_F(Interop, SoxAndLibsndfileReadWhatBlockrecRecorded) {
  auto child = start_on_board("blockrec");
  const auto sent = tone(50);
  for (const Payload& p : sent) board.send_block(p);
  // Without this wait the interrupt could arrive while blocks are still unread, and the recording
  // would end short of what was sent.
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(5s));
  expect_read_by_sox_and_libsndfile(capture_path(), concat(sent));
}

TEST_F(Interop, SoxAndLibsndfileReadWhatRawgrabCaptured) {
  auto child = start_on_board("rawgrab");
  std::vector<std::uint8_t> sent;
  for (const Payload& p : tone(20)) {
    // The expected audio is the framed bytes, not the bare payloads: rawgrab's file must hold the
    // framing too.
    const auto block = framed(p);
    sent.insert(sent.end(), block.begin(), block.end());
  }
  board.send(sent);
  // No signal is sent here, so rawgrab has to end by itself within the limit.
  ASSERT_TRUE(child->wait(10s));
  expect_read_by_sox_and_libsndfile(capture_path(), sent);
}

TEST_F(Interop, SoxConsumesBlockpipesStreamLive) {
  int pipe_fds[2];
  // Close-on-exec keeps stray copies of the pipe ends out of the children. A write end left open
  // in sox would keep it from ever seeing the end of its input.
  ASSERT_EQ(0, pipe2(pipe_fds, O_CLOEXEC));
  const std::string out = dir / "live.wav";
  Launch encoder;
  encoder.args = {TEST_SOX, "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "2", "-", out};
  encoder.stdin_fd = pipe_fds[0];
  ChildProcess sox(encoder);
  Launch streamer;
  streamer.stdout_fd = pipe_fds[1];
  auto blockpipe = start_on_board("blockpipe", streamer);
  // Both children have been started with their ends by now. The parent's copies must go, or sox
  // would wait for more input after blockpipe has ended.
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  const auto sent = tone(250);  // 2 s of audio
  for (const Payload& p : sent) board.send_block(p);
  // sox writes what it has encoded while the stream is still open.
  struct stat st {};
  const auto deadline = Clock::now() + 10s;
  // 250 blocks make 128000 bytes of audio, so 65536 is reached about halfway, well before
  // blockpipe is told to stop.
  while ((stat(out.c_str(), &st) != 0 || st.st_size < 65536) && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(st.st_size, 65536) << "sox got nothing while blockpipe ran";
  ASSERT_TRUE(board.wait_until_taken(5s));

  blockpipe->send_signal(SIGTERM);
  // Once blockpipe is gone the pipe's last write end is closed; sox then reads end of file and can
  // complete its output, which is why it is waited for second.
  ASSERT_TRUE(blockpipe->wait(5s));
  const auto encoded = sox.wait(10s);
  ASSERT_TRUE(encoded && encoded->exited && encoded->code == 0) << sox.err();
  expect_read_by_sox_and_libsndfile(out, concat(sent));
}

// Files named by time, as a long recording leaves them: a finished one,
// which carries its start date (ffprobe shows it), and one left in progress
// (NAME.part) by a recorder killed outright. Every reader takes both.
TEST_F(Interop, EveryReaderTakesAFinishedFileAndOneLeftInProgress) {
  auto child = start("blockrec", {"-o", "%Y%m%d-%H%M%S.wav", board.path()});
  // A terminal that is not yet raw may alter or hold back binary bytes, so nothing is sent before
  // this.
  ASSERT_TRUE(board.wait_until_raw(5s));
  const auto sent = tone(80);
  for (int i = 0; i < 50; ++i) board.send_block(sent[static_cast<std::size_t>(i)]);
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGUSR1);
  // The message shows that the first file is closed off. Sending block 50 earlier could put it in
  // the wrong file and spoil the 50/30 split checked below.
  ASSERT_TRUE(child->wait_for_stderr("bytes of audio\n", 5s));
  for (int i = 50; i < 80; ++i) board.send_block(sent[static_cast<std::size_t>(i)]);
  ASSERT_TRUE(board.wait_until_taken(5s));
  std::this_thread::sleep_for(1200ms);  // a checkpoint or two
  // SIGKILL can't be caught, so the recorder gets no chance to complete the header or rename the
  // file.
  child->send_signal(SIGKILL);
  ASSERT_TRUE(child->wait(5s));

  std::string finished, in_progress;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    // A name ending in ".wav.part" does not end in ".wav", so each file matches just one of the
    // two tests.
    if (name.ends_with(".wav")) finished = e.path().string();
    if (name.ends_with(".wav.part")) in_progress = e.path().string();
  }
  ASSERT_FALSE(finished.empty());
  ASSERT_FALSE(in_progress.empty());

  const std::vector<Payload> first(sent.begin(), sent.begin() + 50), second(sent.begin() + 50, sent.end());
  expect_read_by_sox_and_libsndfile(finished, concat(first));
  EXPECT_EQ(concat(first), read_wav_independently(finished).samples);
  const std::string date = run_tool({TEST_FFPROBE, "-v", "error", "-show_entries", "format_tags=date", "-of",
                                     "default=noprint_wrappers=1:nokey=1", finished});
  // The match covers the whole output, ffprobe's newline included, and demands a numeric offset,
  // as in 2026-12-21T14:00:00+01:00.
  EXPECT_TRUE(std::regex_match(date, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9][+-][0-9]{2}:[0-9]{2}\n")))
      << date;

  expect_read_by_sox_and_libsndfile(in_progress, concat(second));
  EXPECT_EQ(concat(second), read_wav_independently(in_progress).samples);
  const std::string frames = run_tool({TEST_FFPROBE, "-v", "error", "-show_entries", "stream=duration_ts", "-of",
                                       "default=noprint_wrappers=1:nokey=1", in_progress});
  // For WAV, ffprobe counts duration_ts in sample periods, so it equals the frames: 30 blocks of
  // 128 give 3840.
  EXPECT_EQ(std::to_string(30 * 128) + "\n", frames);
}

}  // namespace
