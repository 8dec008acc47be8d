// Unplug and replug the board over and over at random points of the stream
// (inside a sync word, inside a payload, between blocks) while a framed
// program runs, and check that nothing is lost, doubled or leaked.
//
// CAPTURE_SOAK_CYCLES sets the number of replugs (default 20; the full soak
// is 500), CAPTURE_SOAK_SEED the random seed.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "board_fixture.h"
#include "process_usage.h"

namespace {

using namespace std::chrono_literals;

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

// Bytes that cannot start a sync word: what the board sends between blocks
// or as the tail of a block cut at the last unplug.
std::vector<std::uint8_t> noise(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 200);
  return bytes;
}

enum class Cut { inside_sync, inside_payload, between_blocks };

class Soak : public BoardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Soak, EveryWholeBlockArrivesOnceAndInOrderAcrossReplugs) {
  const std::string name = GetParam();
  const bool recorder = name == "blockrec";
  const int cycles = env_or("CAPTURE_SOAK_CYCLES", 20);
  const unsigned seed = static_cast<unsigned>(env_or("CAPTURE_SOAK_SEED", 20261220));
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  auto child = start_on_board(name);
  std::vector<Payload> whole;  // every block sent whole, in order
  int descriptors = -1;
  long resident = -1;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (cycle > 0) {
      board.plug();
      ASSERT_TRUE(board.wait_until_raw(10s)) << "cycle " << cycle << "\n" << child->err();
    }
    // A connection starts anywhere in the stream: with the tail of a block.
    board.send(noise(rng, rng() % 600));
    const int blocks = static_cast<int>(rng() % 6);
    for (int i = 0; i < blocks; ++i) {
      whole.push_back(numbered_payload(static_cast<int>(whole.size())));
      board.send_block(whole.back());
    }
    switch (static_cast<Cut>(rng() % 3)) {
      case Cut::inside_sync: board.send({0xCD}); break;
      case Cut::inside_payload: {
        board.send({0xCD, 0xAB});
        board.send(noise(rng, 1 + rng() % 511));
        break;
      }
      case Cut::between_blocks: break;
    }
    ASSERT_TRUE(board.wait_until_taken(10s)) << "cycle " << cycle << "\n" << child->err();
    if (!recorder) {
      ASSERT_TRUE(child->wait_for_stdout(whole.size() * 512, 10s)) << "cycle " << cycle << "\n" << child->err() << child->out().size() << " of " << whole.size() * 512;
    }

    // Descriptors and memory, once the program has settled into its loop.
    if (cycle == 1) {
      descriptors = open_descriptors(child->pid());
      resident = resident_kib(child->pid());
    } else if (cycle > 1) {
      EXPECT_EQ(descriptors, open_descriptors(child->pid())) << "cycle " << cycle;
    }
    board.unplug();
  }
  if (cycles > 1) {
    EXPECT_LE(resident_kib(child->pid()), resident + 256) << "from " << resident << " KiB";
  }

  if (recorder) {
    board.plug();
    child->send_signal(SIGINT);
    ASSERT_TRUE(child->wait(10s));
    const WavReading wav = read_wav_independently(capture_path());
    ASSERT_TRUE(wav.readable);
    EXPECT_EQ(concat(whole), wav.samples);
  } else {
    child->collect_for(100ms);
    EXPECT_EQ(concat(whole), child->out());
  }

  // stderr holds nothing but the reconnect lines and the final report; a
  // wait for the board is said at most once per loss, and each return once.
  const std::string waiting = "Waiting for device " + board.path() + "...\n";
  const std::set<std::string> known = {
      "Device disconnected, retrying...\n", "Read error/disconnect mid-block, retrying...\n",
      "open: No such file or directory\n", missing_device_advice(name, board.path()), waiting,
      "Connected to " + board.path() + "\n",  // blockpipe's first
      "Saved capture.wav with " + std::to_string(whole.size() * 512) + " bytes of audio\n"};
  const std::regex back("Connected to " + board.path() + " after [0-9.]+ s away\n");
  int lost = 0, waits = 0, returns = 0;
  for (const StderrLine& line : child->err_lines()) {
    const bool returned = std::regex_match(line.text, back);
    EXPECT_TRUE(returned || known.count(line.text) == 1) << line.text;
    lost += line.text.find("retrying...") != std::string::npos ? 1 : 0;
    waits += line.text == waiting ? 1 : 0;
    returns += returned ? 1 : 0;
  }
  EXPECT_EQ(cycles, lost);
  EXPECT_LE(waits, lost);
  // (blockrec's last return may come after the stop.)
  EXPECT_GE(returns, cycles - 1) << child->err();
  EXPECT_LE(returns, cycles) << child->err();
}

INSTANTIATE_TEST_SUITE_P(Programs, Soak, ::testing::Values("blockpipe", "blockrec"),
                         [](const auto& tc) { return std::string(tc.param); });

}  // namespace
