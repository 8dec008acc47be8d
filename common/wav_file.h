// A WAV recording's whole life, in one place: made with a header for no
// audio, sample bytes appended in arrival order, checkpoints that put the
// audio on the disk and then a header that claims it, and the finish.
//
// The finish, in this order, so that at no moment does the disk hold a
// header that claims more than it holds, or a name for a file that is not
// whole:
//   1. the last of the audio to the file (after a failed write: only what
//      reached it, cut to whole units, a block for framed audio, a byte for
//      raw capture);
//   2. the date chunk after the audio (files by time);
//   3. a sync, which puts the audio and the date on the disk;
//   4. the header that claims them;
//   5. a sync, which puts the header on the disk;
//   6. the rename from NAME.part to NAME (files by time);
//   7. a sync of the folder, which puts the name on the disk.
// A file by time that holds no audio after a failure is removed instead,
// never left as an empty NAME.part.
//
// A recording may be kept "in progress": written as NAME.part and given its
// name NAME only once finished and on the disk, so that whoever collects
// finished files (rsync --exclude '*.part', an uploader waiting for a
// rename) never takes one that is still growing.
//
// Each step returns its Status, built where it failed; nothing here prints.
// The owner reports it. The appending and flushing side (create, append,
// flush) runs on the recording's thread, the disk side (checkpoint, finish)
// may run on another (the disk worker); checkpoint() only ever sees the
// file's descriptor, beside the appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "status.h"
#include "unique_fd.h"
#include "unique_file.h"

// How a recording is kept.
struct WavKeeping {
  bool in_progress = false;          // written as PATH.part, renamed when finished
  std::optional<std::time_t> dated;  // ends with a chunk that gives this start time
  // The stream's buffer, in bytes (0: stdio's own): a write failure shows
  // only when the buffer goes to the file, at the latest at a checkpoint.
  std::size_t write_buffer = 0;
};

// What a finish came to.
struct WavFinish {
  std::string path;             // the file's name
  std::uint32_t data_bytes = 0; // the audio its header claims
  std::uint32_t lost_bytes = 0; // appended, but cut away after a failure
  Status status;                // ok: whole, on the disk and under its name
  bool removed = false;         // held no audio after a failure: removed
};

class WavRecording {
 public:
  // Opens `path` for a new recording (recording_file.h: replaced, or for a
  // file in progress, made under a name nothing has: EEXIST when something
  // has it) and writes the header for no audio, so that the file plays
  // from the start. A file in progress that cannot be set up is removed.
  Status create(std::string path, WavKeeping keeping = {});

  // Appends `n` sample bytes. A WAV file holds at most 4 GiB (its size
  // fields are 32 bits): bytes that would not fit are refused whole, and
  // Appended::full says the recording has reached its size. Appended::failed
  // means they could not all be written; failure() says why, and the
  // recording has ended: nothing more is taken.
  enum class Appended { yes, full, failed };
  Appended append(const void* data, std::size_t n);

  // Sends what the stream holds to the file, for a checkpoint of the
  // data_bytes() appended so far. A failure ends the recording too.
  Status flush();

  // Puts the first `data_bytes` sample bytes (flushed already) on the disk,
  // and then writes a header that claims them, which the next sync puts on
  // the disk; the first one puts the file's name in its folder on the disk
  // too. So the file stays valid when the recorder is killed or the power
  // fails before the finish, missing only what came after the checkpoint.
  Status checkpoint(std::uint32_t data_bytes);

  // The finish above, after which the file is closed. When the file's name
  // no longer refers to it (removed or replaced meanwhile) the status says
  // so: the audio stays in the file, wherever it is.
  WavFinish finish(std::size_t unit);

  // Sample bytes appended so far.
  std::uint32_t data_bytes() const { return data_bytes_; }
  // The name the file has once finished.
  const std::string& path() const { return path_; }
  // What ended the recording (a failed write or flush); ok while it goes on.
  const Status& failure() const { return failure_; }

 private:
  Status fail(Status why);
  Status keep_what_reached_file(std::size_t unit);
  Status remove_empty();
  std::uint32_t trailer_size() const;

  std::string path_;     // the finished file's name
  std::string written_;  // the name it has while it is written
  WavKeeping keeping_;
  UniqueFd folder_;      // to sync the names in it
  bool folder_synced_ = false;
  std::unique_ptr<char[]> write_buffer_;  // the stream's: outlives it
  UniqueFile file_;
  std::uint32_t data_bytes_ = 0;
  Status failure_;
};
