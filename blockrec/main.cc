// blockrec: records the capture board's audio blocks into WAV files.
//
// Recording runs until SIGINT, SIGTERM or SIGHUP (or SIGPIPE, from a stderr
// that nobody reads any more), or for the duration asked for; the board may
// be unplugged and plugged back meanwhile. Without options everything goes
// into capture.wav; with them, into files named as asked, by the hour or on
// any other split of the clock, each finished and named when it closes.
// The number of audio bytes of each file is reported on stderr.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "block_framing.h"
#include "command_line.h"
#include "console.h"
#include "file_series.h"
#include "own_terminal.h"
#include "recorder.h"
#include "serial_port.h"
#include "service_notify.h"
#include "standard_descriptors.h"
#include "stop_signals.h"
#include "unique_fd.h"

namespace {

constexpr const char kUsage[] =
    "Usage: blockrec [OPTIONS] [DEVICE]\n"
    "       blockrec -h | --help | --version\n"
    "Records the audio blocks of the capture board on DEVICE (default\n"
    "/dev/ttyESP32_A) as WAV or FLAC files (16-bit stereo, 16000 Hz) until stopped\n"
    "with Ctrl-C, SIGTERM or SIGHUP, or for the DURATION of -d, then reports how\n"
    "many bytes of audio each file holds. Options may come before or after DEVICE.\n"
    "\n"
    "  -o, --output=NAME        record into NAME (default capture.wav), FLAC when it\n"
    "                           ends in .flac; strftime(3) conversions such as\n"
    "                           %Y-%m-%d/%H%M%S.wav name each file by the local\n"
    "                           time of its first block\n"
    "      --split=DURATION     start a new file on every multiple of DURATION since\n"
    "                           midnight (1h: on the hour) and at each replug\n"
    "  -d, --duration=DURATION  stop after DURATION of audio\n"
    "      --sync-interval=TIME put the recording on the disk every TIME (500ms)\n"
    "      --keep-free=SIZE     delete the oldest files by time to keep SIZE free\n"
    "      --max-use=SIZE       ... and to keep them within SIZE (2G, 500M, 10%)\n"
    "  -h, --help               print this and exit\n"
    "      --version            print the version and exit\n"
    "\n"
    "DURATION is a number of seconds, or of minutes or hours with m or h after it.\n"
    "With --split or a NAME with conversions, files in progress are NAME.part and\n"
    "are renamed to NAME when closed; no file is overwritten (a name that exists\n"
    "gets _001, _002, ... before its extension); SIGUSR1 starts the next file.\n";

// Blocks in `duration` of audio: 125 a second.
std::optional<std::uint64_t> blocks_in(const std::optional<std::chrono::seconds>& duration) {
  if (!duration) return std::nullopt;
  return static_cast<std::uint64_t>(duration->count()) * 125;
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramInfo program{"blockrec", "/dev/ttyESP32_A", kUsage, true};
  const CommandLine args = read_command_line(argc, argv, program);
  if (args.exit_code) return *args.exit_code;
  FileSeries files(args);
  // A name no file can take is refused before anything is touched, and so
  // are limits that would have no files by time to delete.
  if (const Status refused = files.names_refused(); !refused.ok()) {
    return usage_error(program, "--output", refused.message().c_str());
  }
  if ((args.keep_free || args.max_use) && !files.names_differ()) {
    return usage_error(program, args.keep_free ? "--keep-free" : "--max-use",
                       "deletes files by time only: give --split, or a NAME with conversions");
  }

  // Before anything is opened, so that nothing opened can become stderr.
  if (!fill_standard_descriptors({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})) return 1;
  open_console();

  // Stop requests end the recording in order; they reach it where it waits.
  const sigset_t let_in = install_stop_handlers(files.names_differ());
  // A write past a file-size limit fails (EFBIG) and the recording is cut
  // to what fits, instead of the program being killed with the file.
  signal(SIGXFSZ, SIG_IGN);

  // The port comes first, so that no file is touched when there is no board.
  if (refuse_own_terminal(args.device)) return 1;
  UniqueFd port(open_serial(args.device, B1500000));
  if (!port) return 1;
  // A service manager that listens hears from here on: the recorder is up
  // once it has its board.
  ServiceNotifier service;
  service.ready();
  if (!files.open_at_start()) return 1;

  const bool recorded =
      Recorder(args.device, std::move(port), files, service, let_in, blocks_in(args.duration)).run();
  service.stopping();
  const bool saved = files.finish();
  return recorded && saved ? 0 : 1;
}
