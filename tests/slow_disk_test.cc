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
