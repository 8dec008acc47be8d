// FLAC files as every reader sees them: sox, ffmpeg, libsndfile and
// `flac -t`, over a file finished in order, one left by a recorder killed
// outright, and that one made whole by the next recorder's start. Each
// reader is checked for the samples sent, not only for reading the file,
// and a file made whole for seek points that a reader can seek by.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The 16-bit samples a reader decodes from `path` (empty when it cannot).
std::vector<std::uint8_t> decoded_by(const std::string& reader, const std::string& path) {
  std::string out;
  if (reader == "sox") {
    out = run_tool({TEST_SOX, path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "2", "-"});
  } else if (reader == "ffmpeg") {
    out = run_tool({TEST_FFMPEG, "-v", "error", "-i", path, "-f", "s16le", "-"});
  } else if (reader == "libsndfile") {
    return read_sound_with("sndfile_read.py", path).samples;
  } else if (reader == "flac -t") {
    // Tests the file whole: its frames' checksums, its length, its MD5 when
    // it has one. What it decodes is read with flac -d too.
    Launch launch;
    launch.args = {TEST_FLAC, "-t", "--silent", path};
    ChildProcess test(launch);
    const auto status = test.wait(milliseconds(20000));
    if (!status || !status->exited || status->code != 0) return {};
    out = run_tool({TEST_FLAC, "-d", "--silent", "--force-raw-format", "--endian=little", "--sign=signed", "-c", path});
  }
  return {out.begin(), out.end()};
}

enum class State { finished, killed, made_whole };

struct ReadersCase {
  const char* name;
  State state;
  std::vector<std::string> readers;  // those that read the file
};

class FlacRecordingTest : public BoardTest {
 protected:
  // A recording of `blocks` blocks into take.flac, left as the case says;
  // the path of what it left.
  std::string record(State state, int blocks) {
    Launch launch;
    launch.env = preload_env(TEST_FAST_CLOCK_SEAM);
    launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // no split within the test
    auto child = start("blockrec", {"--split", "1h", "-o", "take.flac", board.path()}, launch);
    EXPECT_TRUE(board.wait_until_raw(5s));
    for (int i = 0; i < blocks; ++i) board.send_block(numbered_payload(i));
    EXPECT_TRUE(board.wait_until_taken(5s));
    if (state == State::finished) {
      child->send_signal(SIGINT);
      EXPECT_TRUE(child->wait(5s));
      return dir / "take.flac";
    }
    std::this_thread::sleep_for(1200ms);  // its frames reach the file, its checkpoints the disk
    child->send_signal(SIGKILL);
    EXPECT_TRUE(child->wait(5s));
    if (state == State::killed) return dir / "take.flac.part";
    board.plug();  // fresh, so that the wait for a raw line waits for the next one
    auto next = start("blockrec", {"--split", "1h", "-o", "take.flac", board.path()}, launch);
    EXPECT_TRUE(board.wait_until_raw(5s));
    next->send_signal(SIGINT);
    EXPECT_TRUE(next->wait(5s));
    EXPECT_EQ(0u, next->err().rfind("Recovered take.flac with ", 0)) << next->err();
    return dir / "take.flac";
  }
};

class FlacFile : public FlacRecordingTest, public ::testing::WithParamInterface<ReadersCase> {};

TEST_P(FlacFile, IsReadWithTheSamplesRecorded) {
  const ReadersCase& c = GetParam();
  constexpr int kBlocks = 300;  // 2.4 s
  const std::string path = record(c.state, kBlocks);
  std::vector<Payload> sent;
  for (int i = 0; i < kBlocks; ++i) sent.push_back(numbered_payload(i));
  const std::vector<std::uint8_t> all = concat(sent);
  for (const std::string& reader : c.readers) {
    const std::vector<std::uint8_t> samples = decoded_by(reader, path);
    if (c.state == State::finished) {
      EXPECT_EQ(all, samples) << reader;
    } else {
      // Whole frames of 4096 samples, from the first on.
      EXPECT_GE(samples.size(), 4u * 4096) << reader;
      EXPECT_EQ(0u, samples.size() % (4 * 4096)) << reader;
      ASSERT_LE(samples.size(), all.size()) << reader;
      EXPECT_TRUE(std::equal(samples.begin(), samples.end(), all.begin())) << reader << " decodes other samples";
    }
  }
  if (c.state != State::killed) {
    const std::string date = run_tool({TEST_FFPROBE, "-v", "error", "-show_entries", "format_tags=date", "-of",
                                       "default=noprint_wrappers=1:nokey=1", path});
    EXPECT_TRUE(std::regex_search(date, std::regex("^20[0-9]{2}-[01][0-9]-[0-3][0-9]T12:00:0[0-9][+-]")))
        << "the start time, as a Vorbis comment: " << date;
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, FlacFile,
    ::testing::Values(ReadersCase{"Finished", State::finished, {"sox", "ffmpeg", "libsndfile", "flac -t"}},
                      // libsndfile takes no file of unknown length: the next start makes it whole.
                      ReadersCase{"LeftByAKilledRecorder", State::killed, {"sox", "ffmpeg", "flac -t"}},
                      ReadersCase{"MadeWholeAtTheNextStart", State::made_whole, {"sox", "ffmpeg", "libsndfile", "flac -t"}}),
    [](const auto& tc) { return std::string(tc.param.name); });


// Where the frames of the FLAC file `bytes` begin: after "fLaC" and the
// metadata blocks, each behind a 4-byte header (last-block flag, type,
// 24-bit length).
std::size_t first_frame_of(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t at = 4; at + 4 <= bytes.size();) {
    const std::size_t length = std::size_t{bytes[at + 1]} << 16 | std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    const bool last = (bytes[at] & 0x80) != 0;
    at += 4 + length;
    if (last) return at;
  }
  return bytes.size();
}

// A file made whole has the seek points that its encoder would have given
// it at its finish: one every 10 s of an hour, each within the audio on the
// frame that holds its target, saying where that frame begins (a frame
// header there, of that frame's number), the rest placeholders. flac -t
// passes it, and a seek into it by libFLAC (flac --skip) decodes the
// samples recorded from there on.
TEST_F(FlacRecordingTest, MadeWholeItsSeekPointsSayWhereTheirFramesBegin) {
  constexpr int kBlocks = 3200;  // 25.6 s: points at 0, 10 and 20 s
  const std::string path = record(State::made_whole, kBlocks);
  std::vector<Payload> sent;
  for (int i = 0; i < kBlocks; ++i) sent.push_back(numbered_payload(i));
  const std::vector<std::uint8_t> all = concat(sent);
  const std::size_t samples = decoded_by("flac -t", path).size() / 4;
  ASSERT_GT(samples, 320000u) << "flac -t passes it, with three points' audio";

  const std::vector<std::uint8_t> file = read_file(path);
  const std::size_t first_frame = first_frame_of(file);
  const std::vector<SeekPoint> points = flac_seek_points(path);
  ASSERT_EQ(360u, points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::size_t target = k * 160000, frame = target / 4096;
    if (target >= samples) {
      EXPECT_TRUE(points[k].placeholder) << "point " << k;
      continue;
    }
    EXPECT_EQ((SeekPoint{false, frame * 4096, points[k].offset, 4096}), points[k]) << "point " << k;
    // A frame's sync code (fixed block size), and its number in one byte.
    const std::size_t at = first_frame + points[k].offset;
    ASSERT_LT(at + 4, file.size()) << "point " << k;
    EXPECT_EQ(0xff, file[at]) << "point " << k;
    EXPECT_EQ(0xf8, file[at + 1]) << "point " << k;
    EXPECT_EQ(frame, file[at + 4]) << "point " << k;
  }

  const std::size_t from = 320000 + 1000;  // into the frame of the third point
  const std::string tail = run_tool({TEST_FLAC, "-d", "--silent", "--force-raw-format", "--endian=little",
                                     "--sign=signed", "--skip=" + std::to_string(from), "-c", path});
  const auto recorded = all.begin() + static_cast<std::ptrdiff_t>(from * 4);
  EXPECT_EQ(std::vector<std::uint8_t>(recorded, recorded + static_cast<std::ptrdiff_t>((samples - from) * 4)),
            std::vector<std::uint8_t>(tail.begin(), tail.end()))
      << "the seek decodes other samples";
}

}  // namespace
