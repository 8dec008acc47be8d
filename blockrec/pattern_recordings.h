// The finished recordings of a name pattern on the disk (name_pattern.h),
// for retention: the files the pattern could have named in its folders,
// regular ones, not in progress, in a RecordingIndex.
//
// The folders are read once, at the first look. After that the recorder
// tells what it finishes and what it deletes, and a watch of the folders
// (folder_watch.h) tells what others make, move, change or remove there:
// a look takes in only what changed since the last one, each name it
// reports looked at again on the disk, so that its cost does not grow with
// the recordings kept. A look reads every folder anew, as every look once
// did, only when it must: when the watch missed something (its queue
// overflowed, the top folder went or was not there yet), and at every look
// where the folders cannot be watched at all (no inotify, no watches left
// for the user).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folder_watch.h"
#include "name_pattern.h"
#include "recording_index.h"

class PatternRecordings {
 public:
  explicit PatternRecordings(const NamePattern& pattern) : pattern_(pattern) {}

  // Brings the index up to date with the disk.
  void look();
  // A file of the pattern finished just now, `bytes` long: kept, as it is
  // on the disk.
  void finished(const std::string& path, std::uint64_t bytes);
  // A recording deleted.
  void forget(const std::string& path) { index_.remove(path); }
  // A recording that could not be deleted: left out until the next look,
  // which finds it again if it is still there.
  void set_aside(const std::string& path);

  const RecordingIndex& index() const { return index_; }

 private:
  void read_all();
  void read_folder(const std::string& folder, const std::string& prefix, int depth, bool top = false);
  void look_at(const std::string& path);
  void take(const FolderWatch::Change& change);

  const NamePattern& pattern_;
  RecordingIndex index_;
  FolderWatch watch_;
  bool watching_ = false;   // the watch reports every change since the folders were read
  bool can_watch_ = true;   // every folder could be watched so far
  std::vector<std::string> set_aside_;
  std::vector<FolderWatch::Change> changes_;  // kept for its room
};
