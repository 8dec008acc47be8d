#include "pattern_recordings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "path_parts.h"

namespace {

struct FolderCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using OpenFolder = std::unique_ptr<DIR, FolderCloser>;

// Whether `path` is a folder itself, not a link to one.
bool real_folder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void PatternRecordings::look() {
  changes_.clear();
  if (!watching_ || !watch_.take(changes_)) return read_all();
  for (const FolderWatch::Change& change : changes_) take(change);
  for (const std::string& path : set_aside_) look_at(path);
  set_aside_.clear();
}

void PatternRecordings::finished(const std::string& path, std::uint64_t bytes) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;  // collected already
  index_.put(path, {bytes, st.st_mtime});
}

void PatternRecordings::set_aside(const std::string& path) {
  index_.remove(path);
  set_aside_.push_back(path);
}

void PatternRecordings::read_all() {
  index_.clear();
  set_aside_.clear();
  watching_ = can_watch_ && watch_.start();
  read_folder(pattern_.top(), pattern_.top_prefix(), pattern_.depth(), true);
}

// The recordings `depth` folders below `folder`, whose names are spelled
// `prefix` and the name: the folder watched first, then read.
void PatternRecordings::read_folder(const std::string& folder, const std::string& prefix, int depth, bool top) {
  if (watching_ && !watch_.add(folder, prefix, depth, top)) {
    // Some change could go unreported: every look reads the folders.
    watching_ = false;
    can_watch_ = false;
  }
  const OpenFolder dir(opendir(folder.c_str()));
  if (!dir) return;
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + e->d_name;
    if (depth == 0) {
      if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) look_at(path);
    } else if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && real_folder(path))) {
      read_folder(path, path + "/", depth - 1);
    }
  }
}

// `path` as the disk has it now: a recording of the pattern, or none.
void PatternRecordings::look_at(const std::string& path) {
  if (in_progress(path) || !pattern_.matches(path)) return;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    index_.put(path, {static_cast<std::uint64_t>(st.st_size), st.st_mtime});
  } else {
    index_.remove(path);
  }
}

// What the watch reported: a name in a folder of files looked at again; a
// folder of folders made (or moved in) read, one gone forgotten.
void PatternRecordings::take(const FolderWatch::Change& change) {
  if (change.depth == 0) return look_at(change.path);
  if (!change.folder) return;
  if (change.gone) {
    index_.remove_under(change.path);
  } else {
    read_folder(change.path, change.path + "/", change.depth - 1);
  }
}
