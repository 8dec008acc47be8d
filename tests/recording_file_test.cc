// The file a recording goes into: a second recorder in the folder is turned
// away rather than mixed into it, a take kept under another name is never
// emptied by the next recording, and a file taken away while recording is
// not reported as saved.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

class RecordingFile : public BoardTest {
 protected:
  // blockrec on the board, fed `blocks`, then stopped; returns its status.
  // A board fresh from the plug, so that the wait for the line to go raw
  // waits for this recorder.
  std::optional<ExitStatus> record(const std::vector<Payload>& blocks) {
    board.plug();
    auto child = start_on_board("blockrec");
    for (const Payload& p : blocks) board.send_block(p);
    EXPECT_TRUE(board.wait_until_taken(5s));
    child->send_signal(SIGINT);
    auto status = child->wait(5s);
    EXPECT_EQ("Saved capture.wav with " + std::to_string(blocks.size() * 512) + " bytes of audio\n", child->err());
    return status;
  }
};

TEST_F(RecordingFile, ASecondRecorderInTheFolderIsTurnedAwayAndTheFirstRecordingStaysWhole) {
  auto first = start_on_board("blockrec");
  board.send_block(numbered_payload(1));
  ASSERT_TRUE(board.wait_until_taken(5s));

  PtyDevice other(dir / "ttyOTHER");
  auto second = start("blockrec", {other.path()});
  const auto turned_away = second->wait(5s);
  ASSERT_TRUE(turned_away && turned_away->exited);
  EXPECT_EQ(1, turned_away->code);
  EXPECT_EQ("capture.wav is in use by another recorder\n", second->err());
  other.send_block(numbered_payload(99));

  board.send_block(numbered_payload(2));
  ASSERT_TRUE(board.wait_until_taken(5s));
  first->send_signal(SIGINT);
  const auto status = first->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);
  EXPECT_EQ(concat({numbered_payload(1), numbered_payload(2)}), wav_data(capture_bytes()));
  EXPECT_EQ(1024u, claimed_data_bytes(capture_bytes()));
}

TEST_F(RecordingFile, ATakeKeptUnderAnotherNameIsNotEmptiedByTheNextRecording) {
  const auto first = record({numbered_payload(1), numbered_payload(2)});
  ASSERT_TRUE(first && first->exited && first->code == 0);
  const auto take = capture_bytes();
  ASSERT_EQ(0, link(capture_path().c_str(), (dir / "take1.wav").c_str()));

  const auto second = record({numbered_payload(3)});
  ASSERT_TRUE(second && second->exited);
  EXPECT_EQ(0, second->code);
  EXPECT_EQ(take, read_file(dir / "take1.wav"));
  EXPECT_EQ(concat({numbered_payload(3)}), wav_data(capture_bytes()));
}

struct TakenAway {
  const char* name;
  bool replaced;  // by another file; otherwise removed
};

class RecordingFileTakenAway : public RecordingFile, public ::testing::WithParamInterface<TakenAway> {};

TEST_P(RecordingFileTakenAway, IsNotReportedAsSaved) {
  auto child = start_on_board("blockrec");
  board.send_block(numbered_payload(1));
  ASSERT_TRUE(board.wait_until_taken(5s));
  if (GetParam().replaced) {
    std::ofstream(dir / "other.wav") << "someone else's file";
    std::filesystem::rename(dir / "other.wav", capture_path());
  } else {
    std::filesystem::remove(capture_path());
  }
  child->send_signal(SIGINT);
  const auto status = child->wait(5s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ("capture.wav was removed or replaced while recording\n", child->err());
  if (GetParam().replaced) {
    const auto other = capture_bytes();
    EXPECT_EQ("someone else's file", std::string(other.begin(), other.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordingFileTakenAway,
                         ::testing::Values(TakenAway{"Removed", false}, TakenAway{"Replaced", true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
