// The finished recordings that retention keeps, in the order it deletes
// them: by the time they were finished (their modification time, in
// seconds), then by name. Each is found by its path, so that a recording
// finished, changed or removed updates the index in O(log n); the oldest
// and the newest are at its ends, and the bytes of all are summed as they
// come and go, so that nothing here ever walks the whole index.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>

class RecordingIndex {
 public:
  struct Kept {
    std::uint64_t bytes = 0;
    std::time_t finished = 0;
  };

  // Adds the recording at `path`, or gives it what it holds now.
  void put(const std::string& path, Kept kept);
  void remove(const std::string& path);
  // Removes every recording below `folder` (at any depth).
  void remove_under(const std::string& folder);
  void clear();

  const Kept* find(const std::string& path) const;
  std::uint64_t bytes() const { return bytes_; }
  bool empty() const { return by_path_.empty(); }
  std::size_t size() const { return by_path_.size(); }

  // The newest recording's path, null when none is kept.
  const std::string* newest() const { return by_age_.empty() ? nullptr : &(*by_age_.rbegin())->first; }

  // The oldest recording for which `stays(path)` is false, null when none.
  template <typename Stays>
  const std::string* oldest_but(Stays stays) const {
    for (const auto& kept : by_age_) {
      if (!stays(kept->first)) return &kept->first;
    }
    return nullptr;
  }

 private:
  using ByPath = std::map<std::string, Kept>;
  struct Older {
    bool operator()(ByPath::const_iterator a, ByPath::const_iterator b) const {
      if (a->second.finished != b->second.finished) return a->second.finished < b->second.finished;
      return a->first < b->first;
    }
  };
  void erase(const ByPath::iterator& at);

  ByPath by_path_;
  std::set<ByPath::const_iterator, Older> by_age_;  // the same recordings, oldest first
  std::uint64_t bytes_ = 0;
};
