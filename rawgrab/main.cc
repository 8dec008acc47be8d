// rawgrab: records three seconds of whatever the board sends into capture.wav.
//
// No framing is looked for: the bytes are stored exactly as they arrived,
// sync words included, as the sample data of a 16-bit stereo 16000 Hz WAV.
// The number of bytes saved is printed on stdout.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "command_line.h"
#include "console.h"
#include "own_terminal.h"
#include "port_advice.h"
#include "serial_port.h"
#include "standard_descriptors.h"
#include "status.h"
#include "unique_fd.h"
#include "waiter.h"
#include "wav_file.h"

namespace {

constexpr const char kUsage[] =
    "Usage: rawgrab [DEVICE]\n"
    "       rawgrab -h | --help | --version\n"
    "Records three seconds of raw bytes from DEVICE (default /dev/ttyACM1) into\n"
    "capture.wav, unframed, as 16-bit stereo PCM at 16000 Hz, and prints how many\n"
    "bytes were saved.\n";

constexpr std::size_t kReadSize = 1024;
constexpr auto kWindow = std::chrono::seconds(3);
// How long to rest after a read found the line gone, rather than spin on it.
constexpr auto kRetryRest = std::chrono::milliseconds(10);

constexpr ssize_t kWriteFailed = -1;

// Reads up to `limit` bytes from the port and stores them. Returns how many
// were stored (0 when the read found nothing or the line gone), or
// kWriteFailed. (Three seconds of the line are far from the 4 GiB a WAV file
// can hold: a full file would be a failure here.)
ssize_t store_read(int fd, WavRecording& wav, std::size_t limit) {
  std::uint8_t buf[kReadSize];
  const ssize_t n = ::read(fd, buf, std::min(limit, sizeof buf));
  if (n <= 0) return 0;
  return wav.append(buf, static_cast<std::size_t>(n)) == Recording::Appended::yes ? n : kWriteFailed;
}

// Stores the bytes that had arrived, but were not yet read, when the window
// closed. Returns false on a write failure.
bool store_pending(int fd, WavRecording& wav) {
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0) return true;
  for (auto left = static_cast<std::size_t>(std::max(pending, 0)); left > 0;) {
    const ssize_t n = store_read(fd, wav, left);
    if (n == kWriteFailed) return false;
    if (n == 0) break;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Captures for the whole window, measured on a monotonic clock. A silent
// board cannot hold the program past it: each wait lasts at most the time
// left. Returns false when the capture stopped on a write failure.
bool capture_window(int fd, WavRecording& wav) {
  Waiter wait;  // no stop requests: a signal ends rawgrab at once
  const WaitClock::time_point deadline = WaitClock::now() + kWindow;
  while (wait.wait(fd, POLLIN, deadline) != Woke::timed_out) {
    const ssize_t n = store_read(fd, wav, kReadSize);
    if (n == kWriteFailed) return false;
    // A line that is gone reads as "ready" forever; don't spin on it.
    if (n == 0) wait.wait(-1, 0, std::min(deadline, WaitClock::now() + kRetryRest));
  }
  return store_pending(fd, wav);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine args = read_command_line(argc, argv, {"rawgrab", "/dev/ttyACM1", kUsage});
  if (args.exit_code) return *args.exit_code;

  // Before anything is opened, so that nothing opened can become stdout or stderr.
  if (!fill_standard_descriptors({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})) return 1;
  open_console();

  // A write past a file-size limit fails (EFBIG) and the capture is cut to
  // what fits, instead of the program being killed with the file.
  signal(SIGXFSZ, SIG_IGN);

  if (refuse_own_terminal(args.device)) return 1;
  PortFailure why;
  UniqueFd port = open_serial(args.device, B1500000, why);
  if (!port) {
    say_port_failure(why, "rawgrab", args.device);
    return 1;
  }

  WavRecording wav;
  if (const Status made = wav.create("capture.wav"); !made.ok()) {
    report(made);
    return 1;
  }

  const bool captured = capture_window(port.get(), wav);
  report(wav.failure());
  const Finished saved = wav.finish(1);
  port.reset();
  report(saved.status);

  if (saved.status.ok()) {
    std::printf("Saved capture.wav (%d bytes of audio)\n", static_cast<int>(saved.data_bytes));
    // The summary is the result scripts read: losing it is a failure too.
    if (std::fflush(stdout) != 0) {
      say_failed("fflush");
      return 1;
    }
  }
  return captured && saved.status.ok() ? 0 : 1;
}
