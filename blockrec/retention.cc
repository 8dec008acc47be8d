#include "retention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console.h"
#include "disk_space.h"
#include "path_parts.h"
#include "status.h"

Retention::Retention(const NamePattern& pattern, std::optional<SizeLimit> keep_free, std::optional<SizeLimit> max_use)
    : pattern_(pattern), keep_free_(keep_free), max_use_(max_use) {}

void Retention::look_again() {
  if (!active()) return;
  kept_.clear();
  kept_bytes_ = 0;
  for (const std::string& path : pattern_.files()) {
    struct stat st {};
    if (in_progress(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    kept_.push_back({path, static_cast<std::uint64_t>(st.st_size), st.st_mtime});
    kept_bytes_ += static_cast<std::uint64_t>(st.st_size);
  }
  std::stable_sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.finished < b.finished; });
}

void Retention::finished(const std::string& path) {
  if (!active()) return;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  kept_.push_back({path, static_cast<std::uint64_t>(st.st_size), st.st_mtime});
  kept_bytes_ += static_cast<std::uint64_t>(st.st_size);
}

void Retention::enforce(const std::string& folder, std::uint64_t in_progress_bytes) {
  if (!active()) return;
  while (!kept_.empty()) {
    const auto disk = disk_space(folder);
    if (!disk) return;
    std::string why;
    if (keep_free_ && disk->room < keep_free_->of(disk->size)) {
      why = std::string("to keep ") + keep_free_->text + " free";
    } else if (max_use_ && kept_bytes_ + in_progress_bytes > max_use_->of(disk->size)) {
      why = std::string("to keep the recordings within ") + max_use_->text;
    } else {
      return;
    }
    if (!delete_oldest(why.c_str())) return;
  }
}

// Deletes the oldest recording kept, saying so; false when that failed (it
// is reported, and no more is deleted now).
bool Retention::delete_oldest(const char* why) {
  const Kept oldest = kept_.front();
  kept_.erase(kept_.begin());
  kept_bytes_ -= std::min(kept_bytes_, oldest.bytes);
  if (unlink(oldest.path.c_str()) != 0) {
    if (errno == ENOENT) return true;  // collected meanwhile: already gone
    report(Status::failed("unlink"));
    return false;
  }
  say("Deleted %s, the oldest recording, %s\n", oldest.path.c_str(), why);
  remove_empty_folders(oldest.path);
  return true;
}

// The folders above `path` that it leaves empty, up to the pattern's own.
void Retention::remove_empty_folders(const std::string& path) {
  for (std::string folder = folder_of(path); folder != pattern_.top() && folder != "." && folder != "/";
       folder = folder_of(folder)) {
    if (rmdir(folder.c_str()) != 0) return;  // not empty, or not ours to remove
  }
}
