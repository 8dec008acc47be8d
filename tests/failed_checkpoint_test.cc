// blockrec whose first checkpoint fails on the disk worker while its file
// is being closed (SIGUSR1): the file handed over is finished, its finish
// tells the failure (a sync that failed tells it once: the finish's own
// sync would not see it again), the recording ends with status 1, and the
// recorder goes on meanwhile, idle while its board is silent. A failure
// left for a file the worker has already taken would be news for ever: the
// program's one wait would wake for it again and again.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "board_fixture.h"
#include "process_usage.h"

namespace {

using namespace std::chrono_literals;

struct HandOver {
  const char* name;
  // Blocks that go into the first file. Its checkpoint at the first fails
  // when the main thread next writes to a file: with two, that is the
  // closing file's last flush, before it is handed over; with one, the
  // next file's beginning, after.
  int first_file_blocks;
};

class FailedCheckpoint : public BoardTest, public ::testing::WithParamInterface<HandOver> {};

TEST_P(FailedCheckpoint, OfAFileHandedOverLeavesTheRecorderIdle) {
  const int first = GetParam().first_file_blocks;
  Launch launch;
  launch.env = preload_all({TEST_FAST_CLOCK_SEAM, TEST_FAILING_SYNC_SEAM});
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // no split within the test
  // No checkpoint but the one at each file's first block.
  auto child = start("blockrec", {"--split", "1h", "--sync-interval", "10m", "-o", "take.wav", board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  int sent = 0;
  for (; sent < first; ++sent) board.send_block(numbered_payload(sent));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGUSR1);
  std::this_thread::sleep_for(300ms);  // taken before the next block
  board.send_block(numbered_payload(sent++));
  ASSERT_TRUE(child->wait_for_stderr("Recording into take_001.wav\n", 10s)) << child->err();
  ASSERT_TRUE(child->wait_for_stderr(
      "take.wav may miss audio: a sync of it failed: fdatasync: Input/output error\n", 10s))
      << child->err();

  const double cpu_before = cpu_seconds(child->pid());
  child->collect_for(3s);
  const double cpu_after = cpu_seconds(child->pid());
  ASSERT_GE(cpu_before, 0);
  EXPECT_LT(cpu_after - cpu_before, 0.3) << "s of CPU in 3 s of silence: spun";

  board.send_block(numbered_payload(sent++));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited) << "not ended in order by the stop";
  EXPECT_EQ(1, status->code) << "a failure reported as success";
  EXPECT_EQ(0, child->count_in_stderr("Saved take.wav ")) << child->err();
  std::vector<int> before, after;
  for (int i = 0; i < sent; ++i) (i < first ? before : after).push_back(i);
  EXPECT_EQ(before, block_numbers(read_wav_independently(dir / "take.wav").samples));
  EXPECT_EQ(after, block_numbers(read_wav_independently(dir / "take_001.wav").samples));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedCheckpoint,
                         ::testing::Values(HandOver{"FailingBeforeTheHandOver", 2},
                                           HandOver{"FailingAfterTheHandOver", 1}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
