// What a power cut leaves of a recording. blockrec records onto an ext4 disk
// image mounted through a loop device; a copy of the image taken in the
// middle of the recording is the disk as it would be found after the power
// went: what the kernel had not yet written to it is not there. Mounted
// (which replays its journal, as after a crash) the copy must hold a file
// that plays, missing only about the last second.
//
// Needs root, for mount; skipped otherwise.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "board_fixture.h"
#include "disk_image.h"

namespace {

using namespace std::chrono_literals;

// blockrec recording onto a fresh ext4 disk image, until the power goes.
class PowerCut : public BoardTest {
 protected:
  void SetUp() override {
    if (const std::string why = disk_image_unavailable(); !why.empty()) GTEST_SKIP() << why;
    disk = mount_new_image(image, 32, dir.sub("disk"));
    ASSERT_TRUE(disk);
  }

  // blockrec with `options`, in the disk's top folder, sent three seconds
  // of blocks at the board's pace; then the power goes (the image is
  // copied as it is), and the recorder is stopped and the disk unmounted.
  // Returns the copy, mounted, and how many blocks were sent.
  std::unique_ptr<MountedImage> record_and_cut(const std::vector<std::string>& options, Launch launch, int* sent) {
    launch.args = program("blockrec");
    launch.args.insert(launch.args.end(), options.begin(), options.end());
    launch.args.push_back(board.path());
    launch.cwd = dir / "disk";
    auto child = std::make_unique<ChildProcess>(launch);
    EXPECT_TRUE(board.wait_until_raw(10s));
    stream_for(board, 3s, sent);
    EXPECT_TRUE(board.wait_until_taken(5s));
    std::filesystem::copy_file(image, copy);  // the power goes

    child->send_signal(SIGINT);
    EXPECT_TRUE(child->wait(10s));
    child.reset();
    disk->unmount();
    auto after = std::make_unique<MountedImage>(copy, dir.sub("after"));
    EXPECT_TRUE(after->mounted());
    return after;
  }

  const std::string image = dir / "disk.img";
  const std::string copy = dir / "after-the-cut.img";
  std::unique_ptr<MountedImage> disk;
};

TEST_F(PowerCut, ACopyOfTheDiskTakenMidRecordingPlaysAllButAboutTheLastSecond) {
  int sent = 0;
  const auto after = record_and_cut({}, {}, &sent);
  ASSERT_TRUE(after->mounted());
  const std::string path = dir / "after/capture.wav";
  const auto file = read_file(path);
  EXPECT_LE(claimed_data_bytes(file), wav_data(file).size()) << "the header claims bytes the disk lacks";
  const WavReading wav = read_wav_independently(path);
  ASSERT_TRUE(wav.readable) << "capture.wav on the disk: " << file.size() << " bytes";
  const std::size_t blocks = wav.samples.size() / 512;
  EXPECT_EQ(0u, wav.samples.size() % 512);
  EXPECT_GE(blocks, static_cast<std::size_t>(sent) - 125 * 3 / 2) << "of " << sent << " sent";
  std::vector<Payload> expected;
  for (int i = 0; i < static_cast<int>(blocks); ++i) expected.push_back(numbered_payload(i));
  EXPECT_EQ(concat(expected), wav.samples);
}

// The same with files split every second of a wall clock that runs twenty
// times as fast: files are begun, finished and renamed all the while,
// around the moment of the cut too. Every file found plays, claims no more
// than it holds, and holds blocks in the order sent; together they miss at
// most about the last second, and what was finished in between. (The clock
// starts at noon, so that no midnight puts the names out of order.)
TEST_F(PowerCut, ACopyOfTheDiskTakenWhileFilesComeAndGoHoldsFilesThatAllPlay) {
  Launch launch;
  launch.env = preload_env(TEST_FAST_CLOCK_SEAM);
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");
  launch.env.push_back("CAPTURE_CLOCK_SPEED=20");
  int sent = 0;
  const auto after = record_and_cut({"--split", "1s", "-o", "%H%M%S.wav"}, launch, &sent);
  ASSERT_TRUE(after->mounted());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "after")) {
    const std::string name = e.path().filename().string();
    if (name.find(".wav") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 10u);
  int last = -1;
  std::size_t kept = 0;
  for (const std::string& name : names) {
    const auto file = read_file(dir / ("after/" + name));
    EXPECT_LE(claimed_data_bytes(file), wav_data(file).size()) << name << " claims bytes the disk lacks";
    const WavReading wav = read_wav_independently(dir / ("after/" + name));
    ASSERT_TRUE(wav.readable) << name << ": " << file.size() << " bytes";
    for (int n : block_numbers(wav.samples)) {
      EXPECT_GT(n, last) << name << ": a block out of order, or not one sent";
      last = n;
      ++kept;
    }
  }
  EXPECT_GE(kept, static_cast<std::size_t>(sent) - 125 * 3 / 2) << "of " << sent << " sent";
}

// The power goes while the recorder puts its last file on the disk, in the
// sync that the file's first page (its header) has already reached: the
// header there may claim only what the syncs before had put on the disk,
// never the audio and the date that this one was still writing.
TEST_F(PowerCut, ACutInTheLastSyncLeavesAHeaderThatClaimsNoMoreThanTheDiskHolds) {
  const std::string marker = dir / "in-the-last-sync";
  Launch launch;
  launch.args = program("blockrec");
  for (const char* arg : {"--split", "1h", "-o", "take.wav"}) launch.args.push_back(arg);
  launch.args.push_back(board.path());
  launch.cwd = dir / "disk";
  launch.env = preload_all({TEST_FAST_CLOCK_SEAM, TEST_FINAL_SYNC_CUT_SEAM});
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // no split within the test
  launch.env.push_back("CAPTURE_CUT_MARKER=" + marker);
  auto child = std::make_unique<ChildProcess>(launch);
  ASSERT_TRUE(board.wait_until_raw(10s));
  int sent = 0;
  stream_for(board, 2500ms, &sent);
  // A moment's silence, whose checkpoint puts all so far on the disk; then
  // a burst that no checkpoint has claimed when the stop comes.
  std::this_thread::sleep_for(700ms);
  for (int i = 0; i < 40; ++i) board.send_block(numbered_payload(sent++));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  const auto until = Clock::now() + 10s;
  while (!std::filesystem::exists(marker) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the last sync never came";
  std::filesystem::copy_file(image, copy);  // the power goes
  std::filesystem::remove(marker);
  EXPECT_TRUE(child->wait(10s));
  child.reset();
  disk->unmount();

  MountedImage after(copy, dir.sub("after"));
  ASSERT_TRUE(after.mounted());
  const std::string path = dir / "after/take.wav.part";
  const auto file = read_file(path);
  ASSERT_GE(file.size(), 44u) << "the file in progress is on the disk";
  EXPECT_LE(claimed_data_bytes(file), wav_data(file).size()) << "the header claims bytes the disk lacks";
  const WavReading wav = read_wav_independently(path);
  ASSERT_TRUE(wav.readable);
  std::vector<Payload> expected;
  for (int i = 0; i < static_cast<int>(wav.samples.size() / 512); ++i) expected.push_back(numbered_payload(i));
  EXPECT_EQ(concat(expected), wav.samples);
  EXPECT_GE(wav.samples.size() / 512, static_cast<std::size_t>(sent) - 125 * 3 / 2) << "of " << sent << " sent";
}

}  // namespace
