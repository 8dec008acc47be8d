#include "board_recording.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "console.h"
#include "disk_space.h"
#include "file_series.h"
#include "formats.h"
#include "metrics_writer.h"
#include "own_terminal.h"
#include "pattern_recordings.h"
#include "path_parts.h"
#include "port_advice.h"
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

// The tap's figures for the metrics writer's thread: the tap's own while it
// lives, the last it had once it is gone (the files are finished after it,
// and the metrics file is written last of all).
class TapFigures {
 public:
  explicit TapFigures(const BlockTap* tap) : tap_(tap) {}

  std::optional<SourceFigures> read() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return tap_ != nullptr ? tap_->figures() : last_;
  }
  // Before the tap goes away.
  void let_go() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (tap_ != nullptr) last_ = tap_->figures();
    tap_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  const BlockTap* tap_;
  std::optional<SourceFigures> last_;
};

// The finished recordings of a pattern that no limit keeps an index of,
// counted on the metrics writer's thread: its own index and watch of the
// pattern's folders (pattern_recordings.h), read at the first write and
// brought up to date at each, off the receive path.
class CollectorBacklog {
 public:
  explicit CollectorBacklog(const NamePattern& pattern) : recordings_(pattern) {}
  void count(KeptFigures& k) {
    recordings_.look();
    k.finished_files = recordings_.index().size();
    k.finished_bytes = recordings_.index().bytes();
  }

 private:
  PatternRecordings recordings_;
};

// What the files tell the metrics file: for every program that keeps them,
// and `kept` for blockrec's own (retention, the pause, what waits for a
// collector: `backlog` when no limit keeps an index, else the counts).
void file_figures(RecordingCounters& counts, const std::string& top, bool kept, CollectorBacklog* backlog,
                  MetricsSnapshot& s) {
  FileFigures& f = s.files.emplace();
  f.stored_bytes = counts.stored_bytes;
  f.files_saved = counts.files_saved;
  const auto disk = recordings_disk(top);
  f.filesystem_free_bytes = disk ? static_cast<double>(disk->room) : std::numeric_limits<double>::quiet_NaN();
  f.filesystem_size_bytes = disk ? static_cast<double>(disk->size) : std::numeric_limits<double>::quiet_NaN();
  // The longest call that ended in the interval, or the one under way.
  std::int64_t longest = counts.longest_disk_call.take();
  if (const std::int64_t since = counts.disk_call_since.load(std::memory_order_relaxed); since != 0) {
    longest = std::max(longest, WaitClock::now().time_since_epoch().count() - since);
  }
  f.disk_wait_max_seconds = std::chrono::duration<double>(WaitClock::duration(longest)).count();
  if (!kept) return;
  KeptFigures& k = s.kept.emplace();
  k.files_deleted = counts.files_deleted;
  k.paused_dropped_bytes = counts.paused_dropped_bytes;
  k.paused = counts.paused.load(std::memory_order_relaxed);
  k.finished_files = counts.finished_files.load(std::memory_order_relaxed);
  k.finished_bytes = counts.finished_bytes.load(std::memory_order_relaxed);
  if (backlog != nullptr) backlog->count(k);
}

// The metrics writer of --metrics, none without it. blockrec tells its
// files' families in full; blocksource (a tap) those of the metric names
// that are blocksource's, and its source's.
std::unique_ptr<MetricsWriter> start_metrics(const ProgramInfo& program, const CommandLine& args,
                                             const Recorder& recorder, BoardMetrics& board, FileSeries* files,
                                             const TapFigures& tap, bool tapped) {
  if (args.metrics == nullptr) return nullptr;
  std::shared_ptr<CollectorBacklog> backlog;
  if (files != nullptr && !tapped && files->names_differ() && !files->kept_within_limits()) {
    backlog = std::make_shared<CollectorBacklog>(files->pattern());
  }
  auto sample = [&args, &recorder, &board, files, &tap, tapped, backlog] {
    MetricsSnapshot s;
    s.board = name_in_folder(args.device);
    s.figures = board.figures(recorder.stream());
    if (files != nullptr) file_figures(files->counts(), files->names_top(), !tapped, backlog.get(), s);
    s.source = tap.read();
    return s;
  };
  return std::make_unique<MetricsWriter>(MetricsFile(metrics_path(args.metrics, program.name, args.device)), sample);
}

}  // namespace

int record_board(const ProgramInfo& program, const CommandLine& args, bool keep_files, const TapMaker& make_tap,
                 BoardAtStart at_start) {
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
  // One that is held, or not open to this user yet, and may be waited for
  // is left to the stream, which says so on its first try and takes the
  // board once it can.
  if (refuse_own_terminal(args.device)) return 1;
  PortFailure why;
  UniqueFd port = open_serial(args.device, B1500000, why);
  const bool may_wait = at_start == BoardAtStart::may_wait && (why.held() || why.refused());
  if (!port && !may_wait) {
    say_port_failure(why, program.name, args.device);
    return 1;
  }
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

  BoardMetrics board_metrics;
  Recorder recorder(program.name, args.device, std::move(port), files ? &*files : nullptr, tap.get(), service,
                    let_in, blocks_in(args.duration), args.metrics != nullptr ? &board_metrics : nullptr);
  TapFigures tap_figures(tap.get());
  const std::unique_ptr<MetricsWriter> metrics =
      start_metrics(program, args, recorder, board_metrics, files ? &*files : nullptr, tap_figures, make_tap != nullptr);
  const bool recorded = recorder.run();
  service.stopping();
  const bool tapped = !tap || tap->ok();
  tap_figures.let_go();
  tap.reset();
  const bool saved = !files || files->finish();
  // The last write, once every file is saved: whatever it makes of it, the
  // exit status is the recording's.
  if (metrics) metrics->finish();
  return recorded && saved && tapped ? 0 : 1;
}
