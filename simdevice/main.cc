// simdevice: a stand-in for the capture board, for trying the programs and
// for benchmarks on a machine with no board.
//
// It makes a pseudo-terminal, points LINK at it, prints LINK on stdout and
// then sends audio blocks of a test tone at the board's pace (125 blocks of
// 514 bytes a second) until it is interrupted, when it "unplugs".
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_pace.h"
#include "pty_device.h"
#include "test_tone.h"

namespace {

constexpr const char kUsage[] =
    "Usage: simdevice [--rate BLOCKS_PER_SECOND] [--ppm OFFSET] [--blocks COUNT] [LINK]\n"
    "Simulates the capture board on a pseudo-terminal reachable as LINK\n"
    "(default /tmp/ttySIM0), sending a 440/660 Hz test tone in audio blocks.\n"
    "--rate 0 sends as fast as the reader takes them; the default is 125, the\n"
    "board's own pace. --ppm makes the board's clock run OFFSET parts per million\n"
    "fast (or slow, below 0), as a board's crystal does. --blocks stops after COUNT\n"
    "blocks. Prints LINK once ready.\n";

volatile sig_atomic_t quit = 0;
extern "C" void on_quit(int) { quit = 1; }

struct Options {
  const char* link = "/tmp/ttySIM0";
  long rate = 125;
  long ppm = 0;
  long long blocks = -1;  // forever
};

bool read_options(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--rate") == 0 && has_value) {
      opt.rate = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--ppm") == 0 && has_value) {
      opt.ppm = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--blocks") == 0 && has_value) {
      opt.blocks = std::strtoll(argv[++i], nullptr, 10);
    } else if (argv[i][0] == '-') {
      return false;
    } else {
      opt.link = argv[i];
    }
  }
  return opt.rate >= 0 && opt.ppm > -100'000 && opt.ppm < 100'000;
}

void install_quit_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_quit;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The moment block `i` is due, `start` being block 0's.
timespec due(const timespec& start, std::uint64_t i, const Options& opt) {
  const std::int64_t nanos = start.tv_nsec + block_due_after(i, opt.ppm, opt.rate).count();
  return {start.tv_sec + static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
}

// At the board's pace nobody waits for a reader: a block the pty cannot take
// is lost, as the real board's would be. Flooding waits for the reader.
void stream(PtyDevice& board, const Options& opt) {
  board.set_patience(opt.rate > 0 ? std::chrono::milliseconds(0) : PtyDevice::kForever);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (std::uint64_t i = 0; !quit && (opt.blocks < 0 || i < static_cast<std::uint64_t>(opt.blocks)); ++i) {
    board.send_block(tone_block(i), &quit);
    board.take_echo();
    if (opt.rate > 0) {
      const timespec next = due(start, i + 1, opt);
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!read_options(argc, argv, opt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  install_quit_handlers();
  PtyDevice board(opt.link);
  std::printf("%s\n", board.path().c_str());
  std::fflush(stdout);
  stream(board, opt);
  return 0;
}
