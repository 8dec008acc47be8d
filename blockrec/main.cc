// blockrec: records the capture board's audio blocks into capture.wav.
//
// Recording runs until SIGINT, SIGTERM or SIGHUP (or SIGPIPE, from a stderr
// that nobody reads any more); the board may be unplugged and plugged back
// meanwhile. Then the WAV header is filled in and the number of audio bytes
// stored is reported on stderr.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "block_framing.h"
#include "command_line.h"
#include "console.h"
#include "own_terminal.h"
#include "recorder.h"
#include "serial_port.h"
#include "standard_descriptors.h"
#include "stop_signals.h"
#include "unique_fd.h"
#include "wav_file.h"

namespace {

constexpr const char kUsage[] =
    "Usage: blockrec [DEVICE]\n"
    "       blockrec -h | --help | --version\n"
    "Records the audio blocks of the capture board on DEVICE (default /dev/ttyESP32_A)\n"
    "into capture.wav (16-bit stereo PCM, 16000 Hz) until interrupted with Ctrl-C,\n"
    "SIGTERM or SIGHUP, then reports how many bytes of audio were saved.\n";

}  // namespace

int main(int argc, char** argv) {
  const CommandLine args = read_command_line(argc, argv, "blockrec", "/dev/ttyESP32_A", kUsage);
  if (args.exit_code) return *args.exit_code;

  // Before anything is opened, so that nothing opened can become stderr.
  if (!fill_standard_descriptors({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})) return 1;
  open_console();

  // Stop requests end the recording in order; they reach it where it waits.
  const sigset_t let_in = install_stop_handlers();
  // A write past a file-size limit fails (EFBIG) and the recording is cut
  // to what fits, instead of the program being killed with the file.
  signal(SIGXFSZ, SIG_IGN);

  // The port comes first, so that capture.wav is left alone when there is no board.
  if (refuse_own_terminal(args.device)) return 1;
  UniqueFd port(open_serial(args.device, B1500000));
  if (!port) return 1;

  WavRecording wav;
  if (!wav.create("capture.wav")) return 1;

  const bool recorded = Recorder(args.device, std::move(port), wav, let_in).run();

  const WavFinish saved = wav.finish(kPayloadSize);
  if (saved.header_written && saved.named) {
    say("Saved capture.wav with %u bytes of audio\n", static_cast<unsigned>(saved.data_bytes));
  }
  return recorded && saved.clean ? 0 : 1;
}
