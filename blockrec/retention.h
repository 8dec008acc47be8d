// A disk that never fills (--keep-free, --max-use): before each new file,
// at each checkpoint and at each look while paused for lack of room, while
// the file system has less room for the recorder than --keep-free asks
// (statvfs's f_bavail) or the recordings of the pattern hold more than
// --max-use allows, the oldest finished recordings of the pattern are
// deleted, one line each:
//
//   Deleted 2026-12-01/140000Z.flac, the oldest recording, to keep 2G free
//   Deleted 2026-12-01/150000Z.flac, the oldest recording, to keep the recordings within 10%
//
// Only files the pattern could have made (name_pattern.h), found under its
// folders, and finished: never a NAME.part, this recorder's or another's.
// The oldest by the time they were finished (their modification time),
// then by name. A folder that a deletion leaves empty goes too, up to the
// pattern's own. A percentage is of the file system's size. With neither
// limit, nothing is looked at.
//
// The recordings are found anew at each new file, and each one finished
// meanwhile is added; a checkpoint only asks the file system for its room.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "name_pattern.h"

class Retention {
 public:
  Retention(const NamePattern& pattern, std::optional<SizeLimit> keep_free, std::optional<SizeLimit> max_use);

  bool active() const { return keep_free_ || max_use_; }

  // The recordings of the pattern, found anew.
  void look_again();
  // A recording of the pattern was finished just now, under `path`.
  void finished(const std::string& path);
  // Deletes the oldest recordings while the limits ask for it; `folder` is
  // on the recordings' file system, `in_progress` the bytes of the file being
  // written (a recording too).
  void enforce(const std::string& folder, std::uint64_t in_progress);

 private:
  struct Kept {
    std::string path;
    std::uint64_t bytes = 0;
    std::time_t finished = 0;
  };

  bool delete_oldest(const char* why);
  void remove_empty_folders(const std::string& path);

  const NamePattern& pattern_;
  std::optional<SizeLimit> keep_free_;
  std::optional<SizeLimit> max_use_;
  std::vector<Kept> kept_;  // oldest first
  std::uint64_t kept_bytes_ = 0;
};
