// A recording's file, whatever its format, from its making to its finish:
// the part that is the same for every format lives here, the format's own in
// a subclass (wav_file.h, and blockrec's flac_file.h).
//
//   create    the file is made (recording_file.h: replaced, or for a file in
//             progress made under a name nothing has: EEXIST when something
//             has it) and the format writes its beginning, so that the file
//             plays from the start; a file in progress that cannot be set up
//             is removed
//   append    sample bytes, in arrival order
//   flush     what the format holds back, to the file
//   checkpoint  the audio flushed so far put on the disk, and the format's
//             claim of it (the first one puts the file's name on the disk too)
//   finish    in this order, so that at no moment does the disk hold a claim
//             of more than it holds, or a name for a file that is not whole:
//               1-5. the format's end: the last of the audio (after a failed
//                    write only what reached the file, cut to whole units),
//                    put on the disk, then what claims it, put on the disk;
//               6. the rename from NAME.part to NAME (files by time), never
//                  in the place of anything else;
//               7. a sync of the folder, which puts the name on the disk.
//             A file by time that holds no audio after a failure is removed
//             instead, never left as an empty NAME.part.
//
// A recording may be kept "in progress": written as NAME.part and given its
// name NAME only once finished and on the disk, so that whoever collects
// finished files (rsync --exclude '*.part', an uploader waiting for a
// rename) never takes one that is still growing.
//
// Each step returns its Status, built where it failed; nothing here prints.
// The owner reports it. The appending side (create, append, flush) runs on
// the recording's thread, the disk side (checkpoint, finish) may run on
// another (the disk worker); a checkpoint only ever touches the file's
// descriptor, beside the appends.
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
struct Keeping {
  bool in_progress = false;          // written as PATH.part, renamed when finished
  std::optional<std::time_t> dated;  // carries this start time (ICRD, DATE)
  // The stream's buffer, in bytes (0: stdio's own): a write failure shows
  // only when the buffer goes to the file, at the latest at a checkpoint.
  std::size_t write_buffer = 0;
  // How long a file by time may become, for a format that lays out its seek
  // points beforehand (0: not known).
  std::uint32_t expected_seconds = 0;
};

// What a finish came to.
struct Finished {
  std::string path;              // the file's name
  std::uint32_t data_bytes = 0;  // the audio it holds, as 16-bit samples
  std::uint32_t lost_bytes = 0;  // appended, but cut away after a failure
  Status status;                 // ok: whole, on the disk and under its name
  bool removed = false;          // held no audio after a failure: removed
  std::uint64_t closed_bytes = 0;  // the file's size when it was handed over to be finished
  std::uint64_t file_bytes = 0;    // its size once finished (0: removed, or not known)
};

class Recording {
 public:
  Recording() = default;
  virtual ~Recording() = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  Status create(std::string path, Keeping keeping = {});

  // Appends `n` sample bytes. A recording holds at most 4 GiB of audio (a
  // WAV file's size fields are 32 bits): bytes that would not fit are
  // refused whole, and Appended::full says the recording has reached its
  // size. Appended::failed means they could not all be written; failure()
  // says why, and the recording has ended: nothing more is taken.
  enum class Appended { yes, full, failed };
  Appended append(const void* data, std::size_t n);

  // Sends what the format holds back to the file, for a checkpoint of the
  // data_bytes() appended so far. A failure ends the recording too.
  Status flush();

  // Puts the first `data_bytes` sample bytes (flushed already) on the disk,
  // then the format's claim of them; the first one puts the file's name in
  // its folder on the disk too. So the file stays valid when the recorder is
  // killed or the power fails before the finish, missing only what came
  // after the checkpoint.
  Status checkpoint(std::uint32_t data_bytes);

  // A checkpoint of this file failed when it was being closed, too late to
  // end the recording for: the finish says so in its status, since a sync
  // that failed tells its failure once, and the finish's own syncs would
  // not see it again.
  void tell_at_finish(Status why);

  // The finish above, after which the file is closed. When the file's name
  // no longer refers to it (removed or replaced meanwhile) the status says
  // so: the audio stays in the file, wherever it is.
  Finished finish(std::size_t unit);

  // Sample bytes appended so far.
  std::uint32_t data_bytes() const { return data_bytes_; }
  // The file's size as the format has written it so far, what the stream
  // holds back included: what it takes of the disk.
  virtual std::uint64_t file_bytes() const = 0;
  // The name the file has once finished.
  const std::string& path() const { return path_; }
  // What ended the recording (a failed write or flush); ok while it goes on.
  const Status& failure() const { return failure_; }

 protected:
  // The format's own steps. begin(): the file is open, empty and at offset
  // 0. write(): `n` bytes that fit. flush_held(): what the format holds
  // back. put_on_disk(): the checkpoint's sync and claim. cut(): after a
  // failure, the file cut to the whole units (of `unit` bytes of audio)
  // that reached it, and `data_bytes_` set to what it then holds. end():
  // steps 1-5 of the finish, after a cut or not.
  virtual Status begin() = 0;
  virtual Status write(const void* data, std::size_t n) = 0;
  virtual Status flush_held() = 0;
  virtual Status put_on_disk(std::uint32_t data_bytes) = 0;
  virtual Status cut(std::size_t unit) = 0;
  virtual Status end(bool after_cut) = 0;

  std::FILE* stream() const { return file_.get(); }
  int fd() const { return fileno(file_.get()); }
  const Keeping& keeping() const { return keeping_; }
  Status fail(Status why);

  std::uint32_t data_bytes_ = 0;

 private:
  Status remove_empty();

  std::string path_;     // the finished file's name
  std::string written_;  // the name it has while it is written
  Keeping keeping_;
  UniqueFd folder_;      // to sync the names in it
  bool folder_synced_ = false;
  std::unique_ptr<char[]> write_buffer_;  // the stream's: outlives it
  UniqueFile file_;
  Status failure_;
  Status untold_;  // a checkpoint's failure, for the finish to tell
};
