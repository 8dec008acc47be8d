#include "retention.h"

#include <unistd.h>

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

// Whether a limit `short_by` bytes short (0: it holds) is out of reach of
// the `in_reach` bytes that deleting may free, saying so with `say_why`
// once, until it has held again (`said` remembers).
template <class SayWhy>
bool out_of_reach(std::uint64_t short_by, std::uint64_t in_reach, bool& said, SayWhy&& say_why) {
  if (short_by == 0) said = false;
  if (short_by <= in_reach) return false;
  if (!said) say_why();
  said = true;
  return true;
}

}  // namespace

Retention::Retention(const NamePattern& pattern, std::optional<SizeLimit> keep_free, std::optional<SizeLimit> max_use,
                     RecordingCounters& counts)
    : pattern_(pattern), keep_free_(keep_free), max_use_(max_use), kept_(pattern), counts_(counts) {}

void Retention::look_again() {
  if (!active()) return;
  kept_.look();
  count_kept();
}

void Retention::count_kept() {
  counts_.finished_files.store(kept_.index().size(), std::memory_order_relaxed);
  counts_.finished_bytes.store(kept_.index().bytes(), std::memory_order_relaxed);
}

void Retention::closing(std::uint64_t bytes) {
  if (active()) closing_bytes_ += bytes;
}

void Retention::finished(const Finished& file) {
  if (!active()) return;
  closing_bytes_ = less_or_none(closing_bytes_, file.closed_bytes);
  if (!file.status.ok() || file.removed) return;
  kept_.finished(file.path, file.file_bytes);
  newest_ = file.path;
  count_kept();
}

// The newest recording stays: the one finished last, and the latest of
// those kept.
bool Retention::protected_file(const std::string& path) const {
  const std::string* latest = kept_.index().newest();
  return path == newest_ || (latest != nullptr && path == *latest);
}

Retention::Shortfall Retention::shortfall(std::uint64_t size, std::uint64_t room, std::uint64_t writing) const {
  Shortfall s;
  std::uint64_t protected_bytes = 0;
  const RecordingIndex& kept = kept_.index();
  if (const RecordingIndex::Kept* newest = kept.find(newest_)) protected_bytes += newest->bytes;
  if (const std::string* latest = kept.newest(); latest != nullptr && *latest != newest_) {
    protected_bytes += kept.find(*latest)->bytes;
  }
  const std::uint64_t kept_bytes = kept.bytes();
  const std::uint64_t ours = kept_bytes + closing_bytes_ + writing;
  s.deletable = kept_bytes - protected_bytes;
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
    // A limit out of reach deletes nothing: the older recordings would go
    // for no purpose. Those being finished are recordings that may go once
    // they are, after the older ones.
    const std::uint64_t in_reach = s.deletable + closing_bytes_;
    const bool free_more = !out_of_reach(s.to_free, in_reach, keep_free_unmet_, [&] {
      say("--keep-free=%s cannot be met: the file system holds %llu bytes that are not recordings; none is "
          "deleted for it\n",
          keep_free_->text, static_cast<unsigned long long>(s.not_ours));
    }) && s.to_free > 0;
    const bool use_less = !out_of_reach(s.over_use, in_reach, max_use_unmet_, [&] {
      say("--max-use=%s cannot be met: the recordings that must stay hold %llu bytes; none is deleted for it\n",
          max_use_->text, static_cast<unsigned long long>(s.must_stay));
    }) && s.over_use > 0;
    if ((!free_more && !use_less) || s.deletable == 0) return;
    const std::string why = free_more ? std::string("to keep ") + keep_free_->text + " free"
                                      : std::string("to keep the recordings within ") + max_use_->text;
    if (!delete_oldest(why.c_str(), folder)) return;
  }
}

// Deletes the oldest recording that may go, saying so; false when that
// failed (it is reported, and no more is deleted now).
bool Retention::delete_oldest(const char* why, const std::string& keep_folder) {
  const std::string* oldest =
      kept_.index().oldest_but([this](const std::string& path) { return protected_file(path); });
  if (oldest == nullptr) return false;
  const std::string gone = *oldest;
  if (unlink(gone.c_str()) != 0) {
    if (errno == ENOENT) {  // collected meanwhile: already gone
      kept_.forget(gone);
      count_kept();
      return true;
    }
    report(Status::failed("unlink"));
    kept_.set_aside(gone);
    count_kept();
    return false;
  }
  kept_.forget(gone);
  ++counts_.files_deleted;
  count_kept();
  say("Deleted %s, the oldest recording, %s\n", gone.c_str(), why);
  remove_empty_folders(gone, keep_folder);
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
