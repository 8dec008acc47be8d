#include "board_recording.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "console.h"
#include "disk_space.h"
#include "file_series.h"
#include "formats.h"
#include "own_terminal.h"
#include "path_parts.h"
#include "recorder.h"
#include "serial_port.h"
#include "service_notify.h"
#include "standard_descriptors.h"
#include "stop_signals.h"
#include "unique_fd.h"
#include "wav_header.h"

namespace {

// Blocks in `duration` of audio: 125 a second.
std::optional<std::uint64_t> blocks_in(const std::optional<std::chrono::seconds>& duration) {
  if (!duration) return std::nullopt;
  return static_cast<std::uint64_t>(duration->count()) * 125;
}

// The file system the recordings go to: that of the pattern's own folder, or
// of the nearest folder above it that is there already.
std::optional<DiskSpace> recordings_disk(std::string folder) {
  for (;;) {
    if (auto disk = disk_space(folder)) return disk;
    if (folder == "." || folder == "/") return std::nullopt;
    folder = folder_of(folder);
  }
}

// The size of one WAV file of a split: its header, its audio and its date.
std::uint64_t split_wav_bytes(std::chrono::seconds split) {
  return kWavHeaderSize + *blocks_in(split) * kPayloadSize + kWavDateChunkSize;
}

// Why limits can never hold on the file system they are for: more free than
// it holds, or recordings within less than one WAV file of the split (a
// FLAC file's size is not known beforehand): the exit status of the usage
// error, said on stderr; 0 when they may hold.
int limits_refused(const ProgramInfo& program, const CommandLine& args, const FileSeries& files) {
  const auto disk = recordings_disk(files.names_top());
  if (!disk) return 0;
  if (args.keep_free && args.keep_free->of(disk->size) >= disk->size) {
    const std::string why = std::string(args.keep_free->text) + " can never be free on a file system of " +
                            std::to_string(disk->size) + " bytes";
    return usage_error(program, "--keep-free", why.c_str());
  }
  if (args.max_use && args.split && !is_flac_name(args.output) &&
      args.max_use->of(disk->size) < split_wav_bytes(*args.split)) {
    const std::string why = std::string(args.max_use->text) + " is less than one file of the split holds (" +
                            std::to_string(split_wav_bytes(*args.split)) + " bytes)";
    return usage_error(program, "--max-use", why.c_str());
  }
  return 0;
}

// The exit status of the usage error when the files asked for cannot be
// kept, said on stderr; 0 when they can.
int refused(const ProgramInfo& program, const CommandLine& args, const FileSeries& files) {
  // A name no file can take is refused before anything is touched, and so
  // are limits that would have no files by time to delete.
  if (const Status names = files.names_refused(); !names.ok()) {
    return usage_error(program, "--output", names.message().c_str());
  }
  if ((args.keep_free || args.max_use) && !files.names_differ()) {
    return usage_error(program, args.keep_free ? "--keep-free" : "--max-use",
                       "deletes files by time only: give --split, or a NAME with conversions");
  }
  return limits_refused(program, args, files);
}

}  // namespace

int record_board(const ProgramInfo& program, const CommandLine& args, bool keep_files, const TapMaker& make_tap) {
  std::optional<FileSeries> files;
  if (keep_files) {
    files.emplace(args);
    if (const int usage = refused(program, args, *files); usage != 0) return usage;
  }

  // Before anything is opened, so that nothing opened can become stderr.
  if (!fill_standard_descriptors({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})) return 1;
  open_console();

  // Stop requests end the recording in order; they reach it where it waits.
  // Threads started from here on (the disk worker's, the sound server's)
  // start with them blocked.
  const sigset_t let_in = install_stop_handlers(files && files->names_differ());
  // A write past a file-size limit fails (EFBIG) and the recording is cut
  // to what fits, instead of the program being killed with the file.
  signal(SIGXFSZ, SIG_IGN);

  // The port comes first, so that nothing is touched when there is no board.
  if (refuse_own_terminal(args.device)) return 1;
  UniqueFd port(open_serial(args.device, B1500000));
  if (!port) return 1;
  std::unique_ptr<BlockTap> tap;
  if (make_tap) {
    tap = make_tap();
    if (!tap) return 1;
  }
  // A service manager that listens hears from here on: the recorder is up
  // once it has its board.
  ServiceNotifier service;
  service.ready();
  if (files && !files->open_at_start()) return 1;

  const bool recorded = Recorder(args.device, std::move(port), files ? &*files : nullptr, tap.get(), service, let_in,
                                 blocks_in(args.duration))
                            .run();
  service.stopping();
  const bool tapped = !tap || tap->ok();
  tap.reset();
  const bool saved = !files || files->finish();
  return recorded && saved && tapped ? 0 : 1;
}
