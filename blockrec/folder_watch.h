// Word of what changes in a tree of folders, so that what they hold can be
// kept without reading them again: an inotify watch of each folder, read
// without waiting whenever the owner asks. Each change names what changed
// as the owner spells the folder's names (its prefix, then the name): a
// name made, moved in, written or touched, or removed or moved away.
//
//   start()  forgets every watch and all they reported: what changes from
//            now on is reported, in the folders watched from now on; false
//            where there is no inotify
//   add()    watches a folder, before the owner reads it, so that nothing
//            made in it meanwhile is missed (a name both read and reported
//            is only looked at twice); false when it cannot be watched (no
//            watches left for the user, a folder that cannot be read). A
//            folder that is already gone is no failure: the folder above it
//            reports its going. Of the folders below the top one, only
//            real ones are watched, never a link to one.
//   take()   the changes reported since the last call, in their order;
//            false when some were missed and the owner must read the
//            folders anew: the kernel's queue overflowed, or the top
//            folder went or was never there to watch.
//
// A folder moved or removed stops being watched, with those below it: the
// folder that held it reports it gone, and a folder moved in is reported as
// made, to be read and watched.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "unique_fd.h"

class FolderWatch {
 public:
  struct Change {
    std::string path;     // the folder's prefix and the name
    int depth = 0;        // that of the folder holding it (as add() was told)
    bool folder = false;  // the name is (or was) a folder's
    bool gone = false;    // removed or moved away; else made, moved in or changed
  };

  bool start();
  // Watches `folder`, whose names are spelled `prefix` and the name, and
  // which lies `depth` folders above the files (0: it holds them); `top`
  // for the folder above all.
  bool add(const std::string& folder, const std::string& prefix, int depth, bool top = false);
  bool take(std::vector<Change>& changes);

 private:
  struct Watched {
    std::string prefix;
    int depth = 0;
  };
  void take_event(int wd, std::uint32_t mask, const char* name, std::vector<Change>& changes);
  void drop_below(const std::string& prefix);

  UniqueFd inotify_;
  std::unordered_map<int, Watched> watched_;  // by watch descriptor
  int top_ = -1;         // the top folder's watch
  bool missed_ = false;  // a change went unreported since start()
};
