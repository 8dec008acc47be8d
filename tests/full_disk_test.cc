// blockrec recording by time onto a disk that fills: the recording pauses
// instead of ending, the file is finished with the whole blocks that reached
// it, the board is read on, and once there is room again the next file
// begins, with a line saying how much audio was not recorded. blockrec
// records onto a small ext4 disk image, mounted through a loop device, that
// a filler file has left nearly full.
//
// Needs root, for mount; skipped otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "board_fixture.h"
#include "disk_image.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FullDisk : public BoardTest {
 protected:
  void SetUp() override {
    if (const std::string why = disk_image_unavailable(); !why.empty()) GTEST_SKIP() << why;
    disk = mount_new_image(image, 8, dir.sub("disk"));
    ASSERT_TRUE(disk);
  }
  void TearDown() override {
    recorder.reset();
    if (disk) disk->unmount();
  }

  // Takes all but `left` bytes of the disk's room with a file of its own
  // (the room root has: the recorder runs as root here).
  void fill_all_but(std::uint64_t left) {
    struct statvfs st {};
    ASSERT_EQ(0, statvfs((dir / "disk").c_str(), &st));
    const std::uint64_t room = std::uint64_t{st.f_bfree} * st.f_frsize;
    ASSERT_GT(room, left);
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, posix_fallocate(fd, 0, static_cast<off_t>(room - left)));
    close(fd);
  }

  // Sends blocks at the board's pace until stderr holds `line` (a regex), or
  // ten seconds have passed, or the recorder has ended.
  bool stream_until(const std::string& line, int* sent) {
    const std::regex wanted(line);
    for (const auto until = Clock::now() + 10s; Clock::now() < until && !recorder->wait(0ms);) {
      stream_for(board, 100ms, sent);
      recorder->collect_for(1ms);
      for (const StderrLine& l : recorder->err_lines()) {
        if (std::regex_match(l.text, wanted)) return true;
      }
    }
    return false;
  }

  const std::string image = dir / "disk.img";
  const std::string filler = dir / "disk/filler";
  std::unique_ptr<MountedImage> disk;
  std::unique_ptr<ChildProcess> recorder;
};

TEST_F(FullDisk, PausesARecordingByTimeAndGoesOnOnceThereIsRoom) {
  fill_all_but(192 << 10);  // three seconds of audio
  Launch launch;
  launch.args = program("blockrec");
  for (const char* arg : {"--split", "1h", "-o", "take.wav"}) launch.args.push_back(arg);
  launch.args.push_back(board.path());
  launch.cwd = dir / "disk";
  launch.env = preload_env(TEST_FAST_CLOCK_SEAM);
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // no split within the test
  recorder = std::make_unique<ChildProcess>(launch);
  ASSERT_TRUE(board.wait_until_raw(10s));

  int sent = 0;
  ASSERT_TRUE(stream_until("Recording paused: (fwrite|fflush): No space left on device\n", &sent)) << recorder->err();
  stream_for(board, 1500ms, &sent);  // read on, and dropped
  ASSERT_TRUE(board.wait_until_taken(5s)) << "the board is not read while paused";
  EXPECT_TRUE(fs::exists(dir / "disk/take.wav")) << "the file cut short is finished and named";
  fs::remove(filler);
  ASSERT_TRUE(stream_until("Recording resumed: [0-9]+ bytes of audio were not recorded\n", &sent)) << recorder->err();
  stream_for(board, 500ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  recorder->send_signal(SIGINT);
  const auto status = recorder->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << recorder->err();

  // The lines, and what they count: every block sent is in a file or in the
  // count of what was not recorded.
  const std::regex lines(
      "Recording into take.wav\n"
      "Recording paused: (fwrite|fflush): No space left on device\n"
      "Saved take.wav with ([0-9]+) bytes of audio\n"
      "Recording resumed: ([0-9]+) bytes of audio were not recorded\n"
      "Recording into take_001.wav\n"
      "Saved take_001.wav with ([0-9]+) bytes of audio\n");
  std::smatch m;
  const std::string err = recorder->err();
  ASSERT_TRUE(std::regex_match(err, m, lines)) << err;
  const long first = std::stol(m[2].str()), dropped = std::stol(m[3].str()), second = std::stol(m[4].str());
  EXPECT_GT(first, 0);
  EXPECT_GT(dropped, 0);
  EXPECT_GT(second, 0);
  EXPECT_EQ(sent * 512L, first + dropped + second);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "disk")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"lost+found", "take.wav", "take_001.wav"}), names) << "no file in progress, none empty";
  const auto held = [this](const std::string& name) {
    const WavReading wav = read_wav_independently(dir / ("disk/" + name));
    EXPECT_TRUE(wav.readable) << name;
    return block_numbers(wav.samples);
  };
  const std::vector<int> before = held("take.wav"), after = held("take_001.wav");
  ASSERT_EQ(static_cast<std::size_t>(first / 512), before.size());
  ASSERT_EQ(static_cast<std::size_t>(second / 512), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(static_cast<int>(i), before[i]);
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(sent - static_cast<int>(after.size() - i), after[i]);
}


// The same for FLAC, under a name in upper case: the file cut short by the
// full disk ends after its last whole frame, which its Saved line counts;
// what the encoder still held of it counts as not recorded; its seek points
// past that audio are placeholders. Every block sent is in a file or in the
// count.
TEST_F(FullDisk, AFlacFileCutShortClaimsItsWholeFramesAndTheRestCountsAsNotRecorded) {
  fill_all_but(192 << 10);  // about three seconds of this audio, which FLAC cannot make smaller
  Launch launch;
  launch.args = program("blockrec");
  for (const char* arg : {"--split", "1h", "-o", "take.FLAC"}) launch.args.push_back(arg);
  launch.args.push_back(board.path());
  launch.cwd = dir / "disk";
  launch.env = preload_env(TEST_FAST_CLOCK_SEAM);
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // no split within the test
  recorder = std::make_unique<ChildProcess>(launch);
  ASSERT_TRUE(board.wait_until_raw(10s));
  int sent = 0;
  ASSERT_TRUE(stream_until("Recording paused: write: No space left on device\n", &sent)) << recorder->err();
  stream_for(board, 500ms, &sent);
  fs::remove(filler);
  ASSERT_TRUE(stream_until("Recording resumed: [0-9]+ bytes of audio were not recorded\n", &sent)) << recorder->err();
  stream_for(board, 500ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  recorder->send_signal(SIGINT);
  const auto status = recorder->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << recorder->err();

  const std::regex lines(
      "Recording into take.FLAC\n"
      "Recording paused: write: No space left on device\n"
      "Saved take.FLAC with ([0-9]+) bytes of audio\n"
      "Recording resumed: ([0-9]+) bytes of audio were not recorded\n"
      "Recording into take_001.FLAC\n"
      "Saved take_001.FLAC with ([0-9]+) bytes of audio\n");
  std::smatch m;
  const std::string err = recorder->err();
  ASSERT_TRUE(std::regex_match(err, m, lines)) << err;
  const long first = std::stol(m[1].str()), dropped = std::stol(m[2].str()), second = std::stol(m[3].str());
  constexpr long kFrameBytes = 4096 * 4;
  EXPECT_GT(first, 0);
  EXPECT_EQ(0, first % kFrameBytes) << "whole frames";
  EXPECT_EQ(sent * 512L, first + dropped + second);

  for (const char* name : {"take.FLAC", "take_001.FLAC"}) {
    const auto file = read_file(dir / ("disk/" + std::string(name)));
    EXPECT_EQ("fLaC", std::string(file.begin(), file.end()).substr(0, 4)) << name;
  }
  const WavReading cut = read_sound_with("sndfile_read.py", dir / "disk/take.FLAC");
  ASSERT_TRUE(cut.readable);
  std::vector<int> counted;
  for (int i = 0; i < first / 512; ++i) counted.push_back(i);
  EXPECT_EQ(counted, block_numbers(cut.samples));
  // An hour's points, one every 10 s: the first in the first frame, and those
  // past the audio kept placeholders.
  const std::vector<SeekPoint> points = flac_seek_points(dir / "disk/take.FLAC");
  ASSERT_EQ(360u, points.size());
  EXPECT_EQ((SeekPoint{false, 0, 0, 4096}), points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (i * 160000 >= static_cast<std::size_t>(first / 4)) {
      EXPECT_TRUE(points[i].placeholder) << "point " << i;
    }
  }
}

}  // namespace

// The room given back bit by bit while paused, and a recording under one
// plain name, which a full disk ends.
namespace {

// The room the disk has for an ordinary user (what blockrec looks at), in bytes.
std::uint64_t room_for_users(const std::string& folder) {
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0) return 0;
  return std::uint64_t{st.f_bavail} * st.f_frsize;
}

class FullDiskRoom : public FullDisk {
 protected:
  // Shrinks the filler until the disk has `room` for an ordinary user.
  void free_until(std::uint64_t room) {
    const int fd = open(filler.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (off_t size = static_cast<off_t>(fs::file_size(filler)); room_for_users(dir / "disk") < room;) {
      ASSERT_GT(size, 0) << "the filler is gone, and there is still less than " << room << " bytes free";
      size = std::max<off_t>(size - (16 << 10), 0);
      ASSERT_EQ(0, ftruncate(fd, size));
    }
    close(fd);
  }

  // blockrec with `options` on the board, in the disk's top folder.
  void start_recording(const std::vector<std::string>& options, std::vector<std::string> env = {}) {
    Launch launch;
    launch.args = program("blockrec");
    launch.args.insert(launch.args.end(), options.begin(), options.end());
    launch.args.push_back(board.path());
    launch.cwd = dir / "disk";
    launch.env = std::move(env);
    recorder = std::make_unique<ChildProcess>(launch);
    ASSERT_TRUE(board.wait_until_raw(10s));
  }

  // Takes the disk's last block with a second filler, written to the end:
  // again after each sync and close, which give back what the file system
  // had set aside for it.
  void take_the_rest() {
    const std::vector<char> chunk(64 << 10);
    for (bool took = true; took;) {
      took = false;
      const int fd = open((dir / "disk/the-rest").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      for (std::size_t n = chunk.size(); n >= 512; n /= 2) {
        while (write(fd, chunk.data(), n) > 0) took = true;
      }
      fsync(fd);
      close(fd);
    }
  }
};

// While paused, the recording resumes only once the disk has the megabyte
// asked for: half of it, for seconds of looks, is not enough; once there is
// enough, it resumes once, and does not pause again.
TEST_F(FullDiskRoom, ResumesOnceWhenAMegabyteIsFreeAndNotBefore) {
  fill_all_but(192 << 10);
  std::vector<std::string> env = preload_env(TEST_FAST_CLOCK_SEAM);
  env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // no split within the test
  start_recording({"--split", "1h", "-o", "take.wav"}, env);

  int sent = 0;
  ASSERT_TRUE(stream_until("Recording paused: (fwrite|fflush): No space left on device\n", &sent)) << recorder->err();
  free_until(512 << 10);
  stream_for(board, 3500ms, &sent);  // three looks at the disk, and more
  recorder->collect_for(1ms);
  EXPECT_EQ(0, recorder->count_in_stderr("Recording resumed"))
      << "with " << room_for_users(dir / "disk") << " bytes free:\n" << recorder->err();
  fs::remove(filler);
  ASSERT_TRUE(stream_until("Recording resumed: [0-9]+ bytes of audio were not recorded\n", &sent)) << recorder->err();
  stream_for(board, 1500ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  recorder->send_signal(SIGINT);
  const auto status = recorder->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << recorder->err();
  EXPECT_EQ(1, recorder->count_in_stderr("Recording paused")) << recorder->err();
  EXPECT_EQ(1, recorder->count_in_stderr("Recording resumed")) << recorder->err();
}

struct PlainName {
  const char* name;
  const char* output;
  std::uint64_t left;  // the room left at the start; 0: none, once the file is begun
  const char* lines;   // a regex of stderr; a WAV file's holds the audio saved
};

class FullDiskPlainName : public FullDiskRoom, public ::testing::WithParamInterface<PlainName> {};

// With one plain name a full disk ends the recording, as a failure of any
// write does: exit status 1, and a file that plays, cut to the whole blocks
// (a FLAC file: the whole frames, none here) that reached it.
TEST_P(FullDiskPlainName, EndsTheRecordingWithStatusOne) {
  const PlainName& c = GetParam();
  if (c.left > 0) fill_all_but(c.left);
  start_recording({"-o", c.output});
  ASSERT_TRUE(recorder->wait_for_stderr(std::string("Recording into ") + c.output + "\n", 5s)) << recorder->err();
  if (c.left == 0) take_the_rest();

  board.set_patience(0ms);  // the recorder stops reading at the failure
  int sent = 0;
  for (const auto until = Clock::now() + 10s; Clock::now() < until && !recorder->wait(0ms);) {
    stream_for(board, 100ms, &sent);
  }
  const auto status = recorder->wait(5s);
  ASSERT_TRUE(status && status->exited) << "still recording on a full disk";
  EXPECT_EQ(1, status->code);
  std::smatch m;
  const std::string err = recorder->err();
  ASSERT_TRUE(std::regex_match(err, m, std::regex(c.lines))) << err;
  const std::string path = dir / ("disk/" + std::string(c.output));
  if (std::string(c.output).ends_with(".flac")) {
    EXPECT_TRUE(flac_test_passes(path)) << read_file(path).size() << " bytes";
    return;
  }
  const std::size_t blocks = std::stoul(m[1].str()) / 512;
  const auto file = read_file(path);
  EXPECT_EQ(44 + blocks * 512, file.size());
  EXPECT_EQ(blocks * 512, claimed_data_bytes(file));
  const WavReading wav = read_wav_independently(path);
  EXPECT_TRUE(wav.readable);
  std::vector<int> expected;
  for (int i = 0; i < static_cast<int>(blocks); ++i) expected.push_back(i);
  EXPECT_EQ(expected, block_numbers(wav.samples));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskPlainName,
    ::testing::Values(PlainName{"Wav", "take.wav", 192 << 10,
                                "Recording into take.wav\n"
                                "(?:fwrite|fflush): No space left on device\n"
                                "Saved take.wav with ([1-9][0-9]*) bytes of audio\n"},
                      // Room for the metadata, none for the first frame.
                      PlainName{"FlacBeforeItsFirstFrame", "take.flac", 0,
                                "Recording into take.flac\n"
                                "write: No space left on device\n"
                                "Saved take.flac with 0 bytes of audio\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
