/*
 * Keeps a map by path, a set of iterators into it ordered by age, and the sum of the bytes; every
 * change updates all three together.
 */
#include "recording_index.h"

void RecordingIndex::put(const std::string& path, Kept kept) {
  auto at = by_path_.find(path);
  if (at != by_path_.end()) {
    // Out of the age order while its time changes: the order reads it.
    by_age_.erase(ByPath::const_iterator(at));
    // Replacing 100 bytes by 150 takes 100 off here and adds 150 below.
    bytes_ -= at->second.bytes;
    at->second = kept;
  } else {
    at = by_path_.emplace(path, kept).first;
  }
  by_age_.insert(at);
  bytes_ += kept.bytes;
}

void RecordingIndex::remove(const std::string& path) {
  if (const auto at = by_path_.find(path); at != by_path_.end()) erase(at);
}

void RecordingIndex::remove_under(const std::string& folder) {
  // With the slash, "a" does not take in "ab/x".
  const std::string below = folder == "/" ? folder : folder + "/";
  for (auto at = by_path_.lower_bound(below); at != by_path_.end() && at->first.starts_with(below);) erase(at++);
}

void RecordingIndex::clear() {
  by_age_.clear();
  by_path_.clear();
  bytes_ = 0;
}

const RecordingIndex::Kept* RecordingIndex::find(const std::string& path) const {
  const auto at = by_path_.find(path);
  return at == by_path_.end() ? nullptr : &at->second;
}

void RecordingIndex::erase(const ByPath::iterator& at) {
  // The set compares through the map's entry, so it lets go first.
  by_age_.erase(ByPath::const_iterator(at));
  bytes_ -= at->second.bytes;
  by_path_.erase(at);
}
