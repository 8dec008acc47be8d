#include "folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "inotify_events.h"

namespace {

// A folder that holds folders: what is made, moved or removed in it, and
// its own going.
constexpr std::uint32_t kFolders = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// One that holds files: their writing and their times too.
constexpr std::uint32_t kFiles = kFolders | IN_MODIFY | IN_ATTRIB;

}  // namespace

bool FolderWatch::start() {
  inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  watched_.clear();
  top_ = -1;
  missed_ = false;
  return inotify_.valid();
}

bool FolderWatch::add(const std::string& folder, const std::string& prefix, int depth, bool top) {
  if (!inotify_) return false;
  const std::uint32_t mask = (depth > 0 ? kFolders : kFiles) | (top ? 0 : IN_DONT_FOLLOW);
  const int wd = inotify_add_watch(inotify_.get(), folder.c_str(), mask);
  if (wd < 0) {
    const bool gone = errno == ENOENT || errno == ENOTDIR;
    // A top folder that is not there yet is read again at the next look.
    if (gone && top) missed_ = true;
    return gone;
  }
  watched_[wd] = {prefix, depth};
  if (top) top_ = wd;
  return true;
}

bool FolderWatch::take(std::vector<Change>& changes) {
  if (!inotify_) return false;
  take_inotify_events(inotify_.get(), [&](const inotify_event& e) {
    take_event(e.wd, e.mask, e.len > 0 ? e.name : "", changes);
  });
  return !missed_;
}

void FolderWatch::take_event(int wd, std::uint32_t mask, const char* name, std::vector<Change>& changes) {
  if ((mask & IN_Q_OVERFLOW) != 0) {
    missed_ = true;
    return;
  }
  const auto watched = watched_.find(wd);
  if (watched == watched_.end()) return;  // a watch given up already
  if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
    // Any folder but the top one is reported gone by the folder above it.
    if (wd == top_ || (mask & IN_UNMOUNT) != 0) missed_ = true;
    if ((mask & IN_IGNORED) != 0) watched_.erase(watched);
    return;
  }
  if (*name == '\0') return;
  Change change{watched->second.prefix + name, watched->second.depth, (mask & IN_ISDIR) != 0,
                (mask & (IN_DELETE | IN_MOVED_FROM)) != 0};
  // A folder moved away keeps its watches, which would go on reporting its
  // names under its old path.
  if (change.folder && (mask & IN_MOVED_FROM) != 0) drop_below(change.path + "/");
  changes.push_back(std::move(change));
}

void FolderWatch::drop_below(const std::string& prefix) {
  for (auto at = watched_.begin(); at != watched_.end();) {
    if (at->second.prefix.starts_with(prefix)) {
      inotify_rm_watch(inotify_.get(), at->first);
      at = watched_.erase(at);
    } else {
      ++at;
    }
  }
}
