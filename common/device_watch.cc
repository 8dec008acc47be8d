#include "device_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "inotify_events.h"
#include "path_parts.h"

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK;

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DeviceWatch::DeviceWatch(const char* path)
    : path_(path), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

void DeviceWatch::arm() {
  if (!inotify_) return;
  // What was reported before now is no news: the try that follows sees it.
  alignas(inotify_event) char stale[4096];
  while (read(inotify_.get(), stale, sizeof stale) > 0) {
  }
  // The nearest folder on the device's way that exists, and what in it
  // leads to the device. Watched afresh each time: the folder may have been
  // replaced since the last look (removed or moved away and made anew while
  // the board was there, its removal reported to nobody), and a watch of the
  // old one would never see the device come back. The same folder gives the
  // same watch. A folder that goes between the look and the watch (with the
  // board, as /dev/serial/by-id/ does) is watched from higher up.
  std::string folder = folder_of(path_), next = name_in_folder(path_);
  int watch = -1;
  for (;;) {
    while (!is_folder(folder) && folder != "/" && folder != ".") {
      next = name_in_folder(folder);
      folder = folder_of(folder);
    }
    watch = inotify_add_watch(inotify_.get(), folder.c_str(), kMask);
    if (watch >= 0 || (errno != ENOENT && errno != ENOTDIR) || folder == "/" || folder == ".") break;
  }
  looked_for_ = next;
  if (watch_ >= 0 && watch != watch_) inotify_rm_watch(inotify_.get(), watch_);
  watched_ = folder;
  watch_ = watch;
}

bool DeviceWatch::changed() {
  if (watch_ < 0) return false;
  bool looked_for_changed = false, rearm = false;
  take_inotify_events(inotify_.get(), [&](const inotify_event& e) {
    if (e.wd != watch_) return;  // a watch given up already
    if ((e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
      rearm = true;  // the folder watched went: watch from higher up
      if ((e.mask & IN_IGNORED) != 0) watch_ = -1;
    } else if (e.len > 0 && looked_for_ == e.name) {
      looked_for_changed = true;
    }
  });
  if (!looked_for_changed && !rearm) return false;
  // A folder on the way may have appeared: the watch moves down, and the
  // device may already be there under it.
  const std::string before = watched_;
  arm();
  if (watched_ != before || looked_for_ != name_in_folder(path_)) return exists(path_);
  return looked_for_changed;
}
