#include "retention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console.h"
#include "disk_space.h"
#include "path_parts.h"
#include "status.h"

namespace {

std::uint64_t less_or_none(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Whether `folder` is `keep` or holds it, at any depth.
bool on_the_way_to(const std::string& folder, const std::string& keep) {
  if (keep == folder) return true;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return keep.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Retention::Retention(const NamePattern& pattern, std::optional<SizeLimit> keep_free, std::optional<SizeLimit> max_use)
    : pattern_(pattern), keep_free_(keep_free), max_use_(max_use) {}

void Retention::add(OldFile file) {
  kept_bytes_ += file.bytes;
  kept_.push_back(std::move(file));
}

void Retention::look_again() {
  if (!active()) return;
  kept_.clear();
  kept_bytes_ = 0;
  for (const std::string& path : pattern_.files()) {
    struct stat st {};
    if (in_progress(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    add({path, static_cast<std::uint64_t>(st.st_size), st.st_mtime});
  }
  std::stable_sort(kept_.begin(), kept_.end(),
                   [](const OldFile& a, const OldFile& b) { return a.finished < b.finished; });
}

void Retention::closing(std::uint64_t bytes) {
  if (active()) closing_bytes_ += bytes;
}

void Retention::finished(const Finished& file) {
  if (!active()) return;
  closing_bytes_ = less_or_none(closing_bytes_, file.closed_bytes);
  if (!file.status.ok() || file.removed) return;
  add({file.path, file.file_bytes, std::time(nullptr)});
  newest_ = file.path;
}

// The newest recording stays: the one finished last, and the latest of
// those found on the disk.
bool Retention::protected_file(const OldFile& file) const {
  return file.path == newest_ || &file == &kept_.back();
}

Retention::Shortfall Retention::shortfall(std::uint64_t size, std::uint64_t room, std::uint64_t writing) const {
  Shortfall s;
  std::uint64_t protected_bytes = 0;
  for (const OldFile& file : kept_) {
    if (protected_file(file)) protected_bytes += file.bytes;
  }
  const std::uint64_t ours = kept_bytes_ + closing_bytes_ + writing;
  s.deletable = kept_bytes_ - protected_bytes;
  s.must_stay = protected_bytes + closing_bytes_ + writing;
  s.not_ours = less_or_none(less_or_none(size, room), ours);
  if (keep_free_) s.to_free = less_or_none(keep_free_->of(size), room);
  if (max_use_) s.over_use = less_or_none(ours, max_use_->of(size));
  return s;
}

void Retention::enforce(const std::string& folder, std::uint64_t writing) {
  if (!active()) return;
  for (;;) {
    const auto disk = disk_space(folder);
    if (!disk) return;
    const Shortfall s = shortfall(disk->size, disk->room, writing);
    if (s.to_free == 0) keep_free_unmet_ = false;
    if (s.over_use == 0) max_use_unmet_ = false;
    // A limit out of reach deletes nothing: the older recordings would go
    // for no purpose. Those being finished are recordings that may go once
    // they are, after the older ones.
    const std::uint64_t in_reach = s.deletable + closing_bytes_;
    bool free_more = s.to_free > 0;
    if (free_more && s.to_free > in_reach) {
      if (!keep_free_unmet_) {
        say("--keep-free=%s cannot be met: the file system holds %llu bytes that are not recordings; none is "
            "deleted for it\n",
            keep_free_->text, static_cast<unsigned long long>(s.not_ours));
      }
      keep_free_unmet_ = true;
      free_more = false;
    }
    bool use_less = s.over_use > 0;
    if (use_less && s.over_use > in_reach) {
      if (!max_use_unmet_) {
        say("--max-use=%s cannot be met: the recordings that must stay hold %llu bytes; none is deleted for it\n",
            max_use_->text, static_cast<unsigned long long>(s.must_stay));
      }
      max_use_unmet_ = true;
      use_less = false;
    }
    if ((!free_more && !use_less) || s.deletable == 0) return;
    const std::string why = free_more ? std::string("to keep ") + keep_free_->text + " free"
                                      : std::string("to keep the recordings within ") + max_use_->text;
    if (!delete_oldest(why.c_str(), folder)) return;
  }
}

// Deletes the oldest recording that may go, saying so; false when that
// failed (it is reported, and no more is deleted now).
bool Retention::delete_oldest(const char* why, const std::string& keep_folder) {
  const auto oldest = std::find_if(kept_.begin(), kept_.end(), [this](const OldFile& f) { return !protected_file(f); });
  if (oldest == kept_.end()) return false;
  const OldFile gone = *oldest;
  kept_.erase(oldest);
  kept_bytes_ -= std::min(kept_bytes_, gone.bytes);
  if (unlink(gone.path.c_str()) != 0) {
    if (errno == ENOENT) return true;  // collected meanwhile: already gone
    report(Status::failed("unlink"));
    return false;
  }
  say("Deleted %s, the oldest recording, %s\n", gone.path.c_str(), why);
  remove_empty_folders(gone.path, keep_folder);
  return true;
}

// The folders above `path` that it leaves empty, up to the pattern's own,
// and short of `keep_folder` and those that hold it.
void Retention::remove_empty_folders(const std::string& path, const std::string& keep_folder) {
  for (std::string folder = folder_of(path); folder != pattern_.top() && folder != "." && folder != "/";
       folder = folder_of(folder)) {
    if (on_the_way_to(folder, keep_folder)) return;
    if (rmdir(folder.c_str()) != 0) return;  // not empty, or not ours to remove
  }
}
