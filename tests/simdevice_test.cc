// The simulated board program: a stop ends it even while it waits for a
// reader to take its blocks.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

// Flooding (--rate 0) waits for the reader; once the reader has gone, the
// port fills up and the send would wait for ever, but for the stop.
TEST_F(BoardTest, AFloodingSimulatedBoardStopsOnSigtermOnceItsReaderHasGone) {
  const std::string link = dir / "ttySIM";
  auto sim = start("simdevice", {"--rate", "0", link});
  ASSERT_TRUE(sim->wait_for_stdout(link.size() + 1, 5s));
  Launch quiet;
  quiet.stdout_path = "/dev/null";
  auto reader = start("blockpipe", {link}, quiet);
  ASSERT_TRUE(reader->wait_for_stderr("Connected to " + link + "\n", 5s));
  std::this_thread::sleep_for(200ms);
  reader->send_signal(SIGKILL);
  ASSERT_TRUE(reader->wait(5s));
  std::this_thread::sleep_for(300ms);  // the port fills up

  sim->send_signal(SIGTERM);
  const auto status = sim->wait(3s);
  ASSERT_TRUE(status) << "still sending";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(0, status->code);
}

}  // namespace
