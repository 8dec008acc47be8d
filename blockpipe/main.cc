// blockpipe: streams the capture board's audio to standard output, live.
//
// The payload of every whole audio block (raw 16-bit stereo PCM, 16000 Hz)
// goes to stdout the moment it is complete, with nothing else on that stream.
// The program runs until a signal ends it and rides out the board being
// unplugged and plugged back; status lines go to stderr. A terminal is no
// place for the audio: blockpipe refuses one as its stdout.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "block_framing.h"
#include "block_stream.h"
#include "board_metrics.h"
#include "command_line.h"
#include "console.h"
#include "metrics_writer.h"
#include "own_terminal.h"
#include "path_parts.h"
#include "standard_descriptors.h"
#include "waiter.h"

namespace {

constexpr const char kUsage[] =
    "Usage: blockpipe [OPTIONS] [DEVICE]\n"
    "       blockpipe -h | --help | --version\n"
    "Streams the audio blocks of the capture board on DEVICE (default\n"
    "/dev/ttyESP32_A) to standard output, a pipe or a file, as raw 16-bit stereo PCM\n"
    "at 16000 Hz, waiting for the board and reconnecting when it is unplugged.\n"
    "Status lines go to standard error.\n"
    "\n"
    "      --metrics=FILE       keep FILE up to date with metrics for Prometheus\n"
    "                           (every 10 s and at the end); a folder: the file\n"
    "                           blockpipe-BOARD.prom in it\n";

// Writes one payload whole, straight to stdout, so that a consumer gets
// every block at once. A stdout that does not block (O_NONBLOCK, set by
// whoever handed it over) and is full is waited for until it takes more.
// Returns false after a perror line when stdout no longer takes data.
bool forward(const Payload& block, Waiter& wait) {
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t w = ::write(STDOUT_FILENO, block.data() + done, block.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait.wait(STDOUT_FILENO, POLLOUT, Waiter::kForever);
    } else {
      say_failed("write");
      return false;
    }
  }
  return true;
}

// What blockpipe counts for its metrics file, besides the stream's own.
struct PipeMetrics {
  BoardMetrics board;
  Tally streamed_bytes;
};

// The metrics writer of --metrics, on `stream` and `counts`. The stop
// signals are blocked, for the writer to take them: at the last write it
// ends blockpipe with the signal, as the signal would have without it.
std::unique_ptr<MetricsWriter> start_metrics(const CommandLine& args, const BlockStream& stream,
                                             PipeMetrics& counts) {
  if (args.metrics == nullptr) return nullptr;
  const sigset_t ending = block_ending_signals();
  auto sample = [&args, &stream, &counts] {
    MetricsSnapshot s;
    s.board = name_in_folder(args.device);
    s.figures = counts.board.figures(stream);
    s.streamed_bytes = counts.streamed_bytes.get();
    return s;
  };
  return std::make_unique<MetricsWriter>(MetricsFile(metrics_path(args.metrics, "blockpipe", args.device)), sample,
                                         ending);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine args = read_command_line(argc, argv, {"blockpipe", "/dev/ttyESP32_A", kUsage, false, true});
  if (args.exit_code) return *args.exit_code;

  // Before anything is opened, so that nothing opened can become stderr.
  // stdout is the audio: when it is closed there is nowhere to stream to.
  if (!fill_standard_descriptors({STDIN_FILENO, STDERR_FILENO})) return 1;
  if (!descriptor_open(STDOUT_FILENO)) {
    errno = EBADF;
    say_failed("stdout");
    return 1;
  }
  // Raw audio on a terminal is noise, and its escape codes can upset it.
  if (isatty(STDOUT_FILENO) == 1) {
    say("blockpipe: standard output is a terminal, and the audio is raw PCM: pipe it into a player or a file,"
        " such as blockpipe | aplay -t raw -f S16_LE -r 16000 -c 2\n");
    return 2;
  }
  open_console();
  if (refuse_own_terminal(args.device)) return 1;

  // No stop requests: the stream waits and reconnects for as long as we
  // live, and the signals keep their default actions (with --metrics, once
  // the metrics writer has written its last; the wait leaves the signal
  // mask as it is, so they stay blocked here). A reader gone from stdout
  // (SIGPIPE) ends blockpipe at once, with no last write.
  Waiter wait;
  BlockStream board("blockpipe", args.device, wait);
  PipeMetrics counts;
  const std::unique_ptr<MetricsWriter> metrics = start_metrics(args, board, counts);
  Payload block;
  while (board.next(block)) {
    if (!forward(block, wait)) return 1;
    if (!metrics) continue;
    counts.board.audio.take(block, board.last_arrival());
    counts.streamed_bytes += block.size();
  }
  return 0;
}
