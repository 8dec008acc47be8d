// How blockrec puts a recording on the disk, as the calls it makes show it
// (a preloaded seam writes them down): the audio is on the disk before any
// header that claims it is written, each checkpoint costs one sync, so that
// a slow disk delays the header by one sync's time, not two, and the file's
// folder is synced once, so that its name survives a power cut too. A
// finish puts the audio and the date on the disk, then the header that
// claims them, then the name.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

// The headers written in a recording of 2.5 s at the board's pace.
int headers_written(const std::string& calls_path) {
  std::ifstream calls(calls_path);
  int headers = 0;
  for (std::string call; calls >> call;) {
    std::uint64_t n = 0;
    calls >> n;
    if (call == "header") ++headers;
  }
  return headers;
}

// --sync-interval sets how often: once every 2 s is a checkpoint at the
// first block, one after 2 s, and the finish's.
TEST_F(BoardTest, TheSyncIntervalSetsHowOftenTheRecordingGoesToTheDisk) {
  Launch launch;
  launch.env = preload_env(TEST_DISK_CALLS_SEAM);
  launch.env.push_back("CAPTURE_DISK_CALLS=" + (dir / "calls.txt"));
  auto child = start("blockrec", {"--sync-interval", "2s", board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  int sent = 0;
  stream_for(board, 2500ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(5s));
  EXPECT_LE(headers_written(dir / "calls.txt"), 3);
}

TEST_F(BoardTest, EachCheckpointSyncsOnceAndNoHeaderClaimsAudioNotYetOnTheDisk) {
  Launch launch;
  launch.env = preload_env(TEST_DISK_CALLS_SEAM);
  launch.env.push_back("CAPTURE_DISK_CALLS=" + (dir / "calls.txt"));
  auto child = start_on_board("blockrec", launch);
  int sent = 0;
  stream_for(board, 2500ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);

  std::ifstream calls(dir / "calls.txt");
  std::uint64_t durable = 0;  // sample bytes the syncs so far have put on the disk
  int headers = 0, syncs_since_header = 0, folder_syncs = 0;
  for (std::string call; calls >> call;) {
    std::uint64_t n = 0;
    calls >> n;
    if (call == "folder") {
      EXPECT_EQ(1, headers) << "the folder is synced at the first checkpoint, after the file's first audio";
      ++folder_syncs;
    } else if (call == "fdatasync") {
      durable = std::max(durable, n - 44);
      ++syncs_since_header;
    } else {
      EXPECT_LE(n, durable) << "header " << headers << " claims audio that is not on the disk yet";
      if (headers > 0) {
        EXPECT_EQ(1, syncs_since_header) << "before header " << headers;
      }
      syncs_since_header = 0;
      ++headers;
    }
  }
  EXPECT_GE(headers, 4) << "checkpoints in 2.5 s of audio";
  EXPECT_EQ(1, folder_syncs) << "capture.wav's name is put on the disk once";
}

struct FinishCase {
  const char* name;
  std::vector<std::string> options;
  int blocks;
  std::vector<std::string> last_calls;  // what the recording's disk calls end with
};

class Finish : public BoardTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(Finish, PutsTheAudioThenItsHeaderThenItsNameOnTheDisk) {
  const FinishCase& c = GetParam();
  Launch launch;
  launch.env = preload_all({TEST_DISK_CALLS_SEAM, TEST_FAST_CLOCK_SEAM});
  launch.env.push_back("CAPTURE_DISK_CALLS=" + (dir / "calls.txt"));
  launch.env.push_back("CAPTURE_CLOCK_AT=12:00:00");  // no split within the test
  std::vector<std::string> args = c.options;
  args.push_back(board.path());
  auto child = start("blockrec", args, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  for (int i = 0; i < c.blocks; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGINT);
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code) << child->err();

  std::ifstream file(dir / "calls.txt");
  std::vector<std::string> calls;
  for (std::string line; std::getline(file, line);) calls.push_back(line);
  ASSERT_GE(calls.size(), c.last_calls.size());
  EXPECT_EQ(c.last_calls, std::vector<std::string>(calls.end() - static_cast<long>(c.last_calls.size()), calls.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Finish,
    ::testing::Values(
        // 44 + 10 blocks + the date chunk: synced, then claimed, then named.
        FinishCase{"FileByTime", {"--split", "1h", "-o", "take.wav"}, 10,
                   {"fdatasync 5210", "header 5120", "fdatasync 5210", "rename 0", "folder 0"}},
        // Stopped before its first block: its name is on the disk too.
        FinishCase{"EmptyRecording", {}, 0, {"fdatasync 44", "header 0", "fdatasync 44", "folder 0"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
