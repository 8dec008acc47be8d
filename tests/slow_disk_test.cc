// blockrec on a disk whose every sync takes 300 ms (an SD card that is
// busy), asked for a new file twenty times a second: the closed files wait
// for the one disk worker in a bounded queue, so that descriptors, threads
// and memory stay flat, every block goes into exactly one file, every file
// is named and saved in the order it was begun, and a stop ends in seconds.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "board_fixture.h"
#include "process_usage.h"

namespace {

using namespace std::chrono_literals;

TEST_F(BoardTest, ANewFileEveryFiftyMillisecondsOnASlowDiskNeverPilesUp) {
  Launch launch;
  launch.env = preload_env(TEST_SLOW_SYNC_SEAM);
  launch.env.push_back("CAPTURE_SLOW_SYNC_MS=300");
  auto child = start("blockrec", {"-o", "%H%M%S.wav", board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));

  int sent = 0, most_descriptors = 0, most_threads = 0;
  long resident_at_start = -1, resident = -1;
  const auto begin = Clock::now();
  for (auto next_file = begin, next_look = begin + 2s; Clock::now() < begin + 10s;) {
    board.send_block(numbered_payload(sent++));
    std::this_thread::sleep_for(8ms);
    if (Clock::now() >= next_file) {
      child->send_signal(SIGUSR1);
      next_file += 50ms;
    }
    if (Clock::now() >= next_look) {
      most_descriptors = std::max(most_descriptors, open_descriptors(child->pid()) - 2);
      most_threads = std::max(most_threads, threads_of(child->pid()));
      resident = resident_kib(child->pid());
      if (resident_at_start < 0) resident_at_start = resident;
      next_look += 500ms;
    }
  }
  ASSERT_TRUE(board.wait_until_taken(5s));
  const auto asked = Clock::now();
  child->send_signal(SIGINT);
  const auto status = child->wait(30s);
  const auto stop_took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);

  EXPECT_LE(most_descriptors, 16);
  EXPECT_LE(most_threads, 3);
  EXPECT_LE(resident, resident_at_start + 1024) << "KiB, from " << resident_at_start << " KiB";
  EXPECT_LE(stop_took.count(), 5000) << "ms to stop";

  // Every file begun is saved once, in the order begun, and their audio
  // joined in that order is every block sent, once.
  std::vector<std::string> begun, saved;
  const std::regex recording("Recording into (.*)\n"), saving("Saved (.*) with ([0-9]*) bytes of audio\n");
  for (const StderrLine& l : child->err_lines()) {
    std::smatch m;
    if (std::regex_match(l.text, m, recording)) begun.push_back(m[1].str());
    if (std::regex_match(l.text, m, saving)) saved.push_back(m[1].str());
  }
  EXPECT_GE(begun.size(), 10u);
  EXPECT_EQ(begun, saved);
  std::vector<int> all, expected;
  for (const std::string& name : begun) {
    const WavReading wav = read_wav_independently(dir / name);
    EXPECT_TRUE(wav.readable) << name;
    const std::vector<int> some = block_numbers(wav.samples);
    all.insert(all.end(), some.begin(), some.end());
  }
  for (int i = 0; i < sent; ++i) expected.push_back(i);
  EXPECT_EQ(expected, all);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// The files stderr says were begun, and those it says were saved, in order.
struct Told {
  std::vector<std::string> begun, saved;
};
Told files_told(const ChildProcess& child) {
  Told told;
  const std::regex recording("Recording into (.*)\n"), saving("Saved (.*) with [0-9]* bytes of audio\n");
  for (const StderrLine& l : child.err_lines()) {
    std::smatch m;
    if (std::regex_match(l.text, m, recording)) told.begun.push_back(m[1].str());
    if (std::regex_match(l.text, m, saving)) told.saved.push_back(m[1].str());
  }
  return told;
}

// The blocks of the files `names`, joined in that order.
std::vector<int> joined_blocks(const std::string& folder, const std::vector<std::string>& names) {
  std::vector<int> all;
  for (const std::string& name : names) {
    const WavReading wav = read_wav_independently(folder + "/" + name);
    EXPECT_TRUE(wav.readable) << name;
    const std::vector<int> some = block_numbers(wav.samples);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

std::vector<int> counting_to(int end) {
  std::vector<int> n;
  for (int i = 0; i < end; ++i) n.push_back(i);
  return n;
}

// --split, on a disk whose every sync takes 600 ms: the board goes while
// the disk worker holds its most closed files (three, each closed by
// SIGUSR1 after a block), so that the file being written cannot be handed
// over then. It is handed over once the worker has room, and finished and
// named while the board is still away; the replug begins the next.
TEST_F(BoardTest, AnUnplugWhileTheDiskWorkerIsFullStillFinishesTheFileWhileTheBoardIsAway) {
  Launch launch;
  launch.env = preload_all({TEST_FAST_CLOCK_SEAM, TEST_SLOW_SYNC_SEAM});
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // no split within the test
  launch.env.push_back("CAPTURE_SLOW_SYNC_MS=600");
  auto child = start("blockrec", {"--split", "1h", "-o", "take.wav", board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  for (int i = 0; i < 4; ++i) {
    if (i > 0) child->send_signal(SIGUSR1);
    std::this_thread::sleep_for(50ms);  // taken before the block
    board.send_block(numbered_payload(i));
    // and the block before the next SIGUSR1: a request that comes before
    // the first block of a file begun by the last one asks for no file more
    ASSERT_TRUE(board.wait_until_taken(5s));
  }
  ASSERT_TRUE(child->wait_for_stderr("Recording into take_003.wav\n", 5s)) << child->err();
  board.unplug();
  ASSERT_TRUE(child->wait_for_stderr("Device disconnected, retrying...\n", 5s));
  EXPECT_TRUE(child->wait_for_stderr("Saved take_003.wav with 512 bytes of audio\n", 20s))
      << "the file was not finished while the board was away:\n" << child->err();
  const std::string err = child->err();
  ASSERT_LT(err.find("Device disconnected"), err.find("Saved")) << "the disk worker had room at the unplug:\n" << err;

  board.plug();
  ASSERT_TRUE(child->wait_for_stderr("Connected to " + board.path() + " after ", 5s));
  ASSERT_TRUE(board.wait_until_raw(5s));
  board.send_block(numbered_payload(4));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  const auto status = child->wait(20s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << child->err();
  const Told told = files_told(*child);
  EXPECT_EQ((std::vector<std::string>{"take.wav", "take_001.wav", "take_002.wav", "take_003.wav", "take_004.wav"}),
            told.begun);
  EXPECT_EQ(told.begun, told.saved);
  EXPECT_EQ(counting_to(5), joined_blocks(dir.path(), told.begun));
}

// blockrec built with room for 8 blocks in a file, on a disk whose every
// sync takes 200 ms: the files fill far faster than the disk worker
// finishes them, so that the limit falls again and again while the worker
// holds its most closed files. The next file waits for room; every file is
// saved once, in the order begun, and together they hold every block once.
TEST_F(BoardTest, FilesFullWhileTheDiskWorkerIsFullAreEachSavedOnceInOrder) {
  Launch launch;
  launch.env = preload_env(TEST_SLOW_SYNC_SEAM);
  launch.env.push_back("CAPTURE_SLOW_SYNC_MS=200");
  auto child = start("blockrec_small_files", {"-o", "take.wav", board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  constexpr int kBlocks = 7 * 8 + 3;
  for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(board.send_block(numbered_payload(i)));
  ASSERT_TRUE(board.wait_until_taken(10s));
  child->send_signal(SIGINT);
  const auto status = child->wait(20s);
  ASSERT_TRUE(status && status->exited) << (status ? "ended by a signal" : "still running") << ":\n" << child->err();
  EXPECT_EQ(0, status->code) << child->err();

  const Told told = files_told(*child);
  ASSERT_EQ(8u, told.begun.size()) << child->err();
  EXPECT_EQ(told.begun, told.saved);
  EXPECT_EQ(counting_to(kBlocks), joined_blocks(dir.path(), told.begun));
  // The fifth file began only once the first was saved: the worker held
  // three when the fourth was full.
  const std::string err = child->err();
  EXPECT_LT(err.find("Saved take.wav "), err.find("Recording into take_004.wav")) << err;
}

}  // namespace
