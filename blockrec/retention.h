// A disk that never fills (--keep-free, --max-use): before each new file,
// at each checkpoint, after each file finished and at each look while
// paused for lack of room, while the file system has less room for the
// recorder than --keep-free asks (statvfs's f_bavail) or the recording's
// files hold more than --max-use allows, the oldest finished recordings of
// the pattern are deleted, one line each:
//
//   Deleted 2026-12-01/140000Z.flac, the oldest recording, to keep 2G free
//   Deleted 2026-12-01/150000Z.flac, the oldest recording, to keep the recordings within 10%
//
// The recording's files are the finished ones, the ones handed over to be
// finished and the one being written: all count against --max-use, and
// only the finished ones may go, the newest of them never (the file just
// finished is the one its collector is about to take). So is nothing that
// the pattern could not have made (name_pattern.h), nothing outside its
// folders, never a NAME.part, this recorder's or another's. The oldest by
// the time they were finished (their modification time), then by name. A
// folder that a deletion leaves empty goes too, up to the pattern's own,
// but never the one the recording writes into (or is about to). A
// percentage is of the file system's size. With neither limit, nothing is
// looked at.
//
// A limit that deleting the older recordings cannot meet (a disk that other
// files fill, a --max-use smaller than one file) deletes nothing: it is
// said once, the recording goes on (a full disk then pauses it), and it is
// said again only once the limit has held in between:
//
//   --keep-free=2M cannot be met: the file system holds 2621440 bytes that are not recordings; none is deleted for it
//   --max-use=50K cannot be met: the recordings that must stay hold 180314 bytes; none is deleted for it
//
// The recordings are read from the pattern's folders at the first new file;
// after that each new file takes in only what changed there since, each one
// finished is added as it is and each deleted taken out, so that neither
// costs more with more recordings kept (pattern_recordings.h). A checkpoint
// only asks the file system for its room.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_line.h"
#include "name_pattern.h"
#include "pattern_recordings.h"
#include "recording.h"
#include "recording_counters.h"

class Retention {
 public:
  // `counts` (the recordings deleted, those kept and their bytes, while a
  // limit keeps the index) must outlive it.
  Retention(const NamePattern& pattern, std::optional<SizeLimit> keep_free, std::optional<SizeLimit> max_use,
            RecordingCounters& counts);

  bool active() const { return keep_free_ || max_use_; }

  // The finished recordings of the pattern, brought up to date with the disk.
  void look_again();
  // A file of the recording was handed over to be finished, `bytes` long.
  void closing(std::uint64_t bytes);
  // A file handed over came back finished (or failed): kept from now on,
  // as the newest.
  void finished(const Finished& file);
  // Deletes the oldest recordings while the limits ask for it and deleting
  // them can meet the limits. `writing` is the size of the file being
  // written, in `folder` (or the folder the next one is made in): a folder
  // never removed.
  void enforce(const std::string& folder, std::uint64_t writing);

 private:
  // What the limits ask of the disk now.
  struct Shortfall {
    std::uint64_t to_free = 0;      // --keep-free: bytes to free
    std::uint64_t over_use = 0;     // --max-use: bytes over
    std::uint64_t deletable = 0;    // what deleting every older recording frees
    std::uint64_t not_ours = 0;     // the file system's bytes that are no recording
    std::uint64_t must_stay = 0;    // the recording's bytes that cannot go
  };
  Shortfall shortfall(std::uint64_t size, std::uint64_t room, std::uint64_t writing) const;
  bool protected_file(const std::string& path) const;
  bool delete_oldest(const char* why, const std::string& keep_folder);
  void remove_empty_folders(const std::string& path, const std::string& keep_folder);
  void count_kept();

  const NamePattern& pattern_;
  std::optional<SizeLimit> keep_free_;
  std::optional<SizeLimit> max_use_;
  PatternRecordings kept_;
  std::uint64_t closing_bytes_ = 0; // handed over, not finished yet
  std::string newest_;              // the file finished last: it stays
  // Which limits were said to be out of reach, since they last held.
  bool keep_free_unmet_ = false;
  bool max_use_unmet_ = false;
  RecordingCounters& counts_;
};
