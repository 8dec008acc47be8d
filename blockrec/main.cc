// blockrec: records the capture board's audio blocks into WAV files.
//
// Recording runs until SIGINT, SIGTERM or SIGHUP (or SIGPIPE, from a stderr
// that nobody reads any more), or for the duration asked for; the board may
// be unplugged and plugged back meanwhile. Without options everything goes
// into capture.wav; with them, into files named as asked, by the hour or on
// any other split of the clock, each finished and named when it closes.
// The number of audio bytes of each file is reported on stderr.
#include "board_recording.h"
#include "command_line.h"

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
    "      --metrics=FILE       keep FILE up to date with metrics for Prometheus\n"
    "                           (every 10 s and at the end); a folder: the file\n"
    "                           blockrec-BOARD.prom in it\n"
    "  -h, --help               print this and exit\n"
    "      --version            print the version and exit\n"
    "\n"
    "DURATION is a number of seconds, or of minutes or hours with m or h after it.\n"
    "With --split or a NAME with conversions, files in progress are NAME.part and\n"
    "are renamed to NAME when closed; no file is overwritten (a name that exists\n"
    "gets _001, _002, ... before its extension); SIGUSR1 starts the next file.\n";

}  // namespace

int main(int argc, char** argv) {
  const ProgramInfo program{"blockrec", "/dev/ttyESP32_A", kUsage, true};
  const CommandLine args = read_command_line(argc, argv, program);
  if (args.exit_code) return *args.exit_code;
  return record_board(program, args);
}
