// blocksource: offers the capture board to every application as a sound
// server (PipeWire) source, and records it as blockrec does when asked to.
//
// The board is read as blockrec reads it, and each block goes to the source
// (pipewire_source.h) and, with --output, into the files as blockrec would
// write them, with all of blockrec's file options. The files always come
// first: the source never holds up the reading of the board, and what it
// cannot take it drops. The source stays while the board is unplugged,
// giving silence. It runs until SIGINT, SIGTERM or SIGHUP, or for the
// duration asked for, or until the sound server goes away.
#include <memory>

#include "board_recording.h"
#include "command_line.h"
#include "pipewire_source.h"

namespace {

constexpr const char kUsage[] =
    "Usage: blocksource [OPTIONS] [DEVICE]\n"
    "       blocksource -h | --help | --version\n"
    "Offers the capture board on DEVICE (default /dev/ttyESP32_A) to every\n"
    "application as the PipeWire source \"Capture board (NAME)\", NAME being\n"
    "DEVICE's name, 16-bit stereo at 16000 Hz, until stopped with Ctrl-C, SIGTERM\n"
    "or SIGHUP, or for the DURATION of -d. With --output it records the board too,\n"
    "exactly as blockrec does. Options may come before or after DEVICE.\n"
    "\n"
    "  -o, --output=NAME        record into NAME as well, as blockrec -o does: FLAC\n"
    "                           when it ends in .flac, strftime(3) conversions name\n"
    "                           each file by its time\n"
    "      --split=DURATION     with -o: a new file on every multiple of DURATION\n"
    "      --sync-interval=TIME with -o: put the recording on the disk every TIME\n"
    "      --keep-free=SIZE     with -o: delete the oldest files by time to keep SIZE\n"
    "      --max-use=SIZE       free, or the recordings within SIZE\n"
    "  -d, --duration=DURATION  stop after DURATION of audio\n"
    "      --latency=TIME       keep TIME of the board's audio waiting for the\n"
    "                           source: 20ms to 500ms, default 100ms\n"
    "      --metrics=FILE       keep FILE up to date with metrics for Prometheus\n"
    "                           (every 10 s and at the end); a folder: the file\n"
    "                           blocksource-BOARD.prom in it\n"
    "  -h, --help               print this and exit\n"
    "      --version            print the version and exit\n"
    "\n"
    "See blockrec(1) for the files; SIGUSR1 starts the next file.\n";

// The file options without a file to apply them to.
const char* file_option_without_output(const CommandLine& args) {
  if (args.split) return "--split";
  if (args.sync_interval) return "--sync-interval";
  if (args.keep_free) return "--keep-free";
  if (args.max_use) return "--max-use";
  return nullptr;
}

}  // namespace

// The command line's latencies are all the source's buffer can hold.
static_assert(kLongestLatency <= SourceFeed::kLongestTarget);

int main(int argc, char** argv) {
  const ProgramInfo program{.name = "blocksource", .default_device = "/dev/ttyESP32_A", .usage = kUsage,
                            .recorder = true, .source = true};
  const CommandLine args = read_command_line(argc, argv, program);
  if (args.exit_code) return *args.exit_code;
  if (const char* option = file_option_without_output(args); option != nullptr && !args.output_given) {
    return usage_error(program, option, "applies to the files: give --output too");
  }
  // A board that another user's blocksource holds, or that is given to the
  // user at the seat and this user is not, is waited for: this one's source
  // is up meanwhile, and takes the board once it may.
  const auto latency = args.latency.value_or(SourceFeed::kDefaultTarget);
  return record_board(
      program, args, args.output_given,
      [&args, latency]() -> std::unique_ptr<BlockTap> { return PipeWireSource::offer(args.device, latency); },
      BoardAtStart::may_wait);
}
