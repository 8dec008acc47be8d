// A WAV recording being written: the file starts with a header for no audio,
// sample bytes are appended in arrival order, checkpoints put what has been
// recorded on the disk with a header that claims it, and finish() fills in
// the final header and puts it all on the disk.
//
// A failed write ends the recording: no sample is taken after it, and finish()
// keeps only what reached the file, in whole units (a block for framed audio,
// a byte for raw capture), cuts the file after them and writes a header that
// claims exactly that much. So a full disk or a file size limit still leaves a
// file that players open.
//
// A recording may be kept "in progress": written as NAME.part and given its
// name NAME only once finished and on the disk, so that whoever collects
// finished files (rsync --exclude '*.part', an uploader waiting for a
// rename) never takes one that is still growing. Its folder is synced after
// the file is made and after it is renamed, so that the names survive a
// power cut too.
//
// finish() prints nothing: it may run on a thread of its own, away from the
// reading of the board. The caller reports its result (report_finish_problem).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "disk_sync.h"
#include "unique_fd.h"
#include "unique_file.h"

struct WavFinish {
  std::string path;             // the file's name, once finished
  bool header_written = false;  // the file is a valid WAV holding data_bytes
  bool named = true;            // the file still has its name (PATH.part until renamed)
  bool clean = false;           // every write, flush, sync and rename succeeded, and it is named
  std::uint32_t data_bytes = 0;
  std::optional<SyncFailure> failure;  // the first call that failed in finish()
};

// How a recording is kept.
struct WavKeeping {
  bool in_progress = false;          // written as PATH.part, renamed when finished
  std::optional<std::time_t> dated;  // ends with a chunk that gives this start time
  // The stream's buffer, in bytes (0: stdio's own): a write failure shows
  // only when the buffer goes to the file, at the latest at a checkpoint.
  std::size_t write_buffer = 0;
};

class WavRecording {
 public:
  // Opens `path` for a new recording (recording_file.h: emptied or created,
  // locked, never another recorder's or another name's file) and writes the
  // header for no audio, so that the file plays from the start. Returns
  // false after a line on stderr ("fopen", ...; "fseek" for a file that
  // cannot be positioned, such as a FIFO; "fflush" when the header does not
  // fit).
  bool create(std::string path, WavKeeping keeping = {});

  // Appends `n` sample bytes. A WAV file holds at most 4 GiB (its size fields
  // are 32 bits): bytes that would not fit are refused whole, and
  // Appended::full says the recording has reached its size. Appended::failed
  // comes after a perror line naming the failed call, when they could not all
  // be written.
  enum class Appended { yes, full, failed };
  Appended append(const void* data, std::size_t n);

  // Flushes what has been appended and has it put on the disk, and then a
  // header that claims it, in the background (disk_sync.h): so the file
  // stays valid when the recorder is killed or the power fails before
  // finish(), missing only what came after the checkpoint. Returns false,
  // after a perror line, on a failure (this flush, or the last checkpoint's
  // disk calls), which ends the recording like a failed append.
  bool checkpoint();

  // Sample bytes appended so far.
  std::uint32_t data_bytes() const { return data_bytes_; }
  // The name the file has once finished.
  const std::string& path() const { return path_; }

  // Whether a write, flush or checkpoint has failed: the recording has ended.
  bool failed() const { return failed_; }

  // Flushes, writes the date chunk and the header, puts the file on the
  // disk, closes it and gives it its name. After a failure the data is cut
  // to whole multiples of `unit`. When the file's name no longer refers to
  // it (removed or replaced meanwhile) the result says so: the audio stays in
  // the file, wherever it is.
  WavFinish finish(std::size_t unit);

 private:
  bool keep_what_reached_file(std::size_t unit, WavFinish& result);
  bool fail_on(const SyncFailure& failure);
  std::uint32_t trailer_size() const;

  std::string path_;     // the finished file's name
  std::string written_;  // the name it has while it is written
  WavKeeping keeping_;
  UniqueFd folder_;      // to sync the names in it
  std::unique_ptr<char[]> write_buffer_;  // the stream's: outlives it
  UniqueFile file_;
  std::uint32_t data_bytes_ = 0;
  bool failed_ = false;
  DiskSync sync_;  // after file_: stopped before the file is closed
};

// Says on stderr what finish() found wrong, if anything: the perror line of
// the call that failed, or "PATH was removed or replaced while recording".
void report_finish_problem(const WavFinish& finished);
