#include "descriptors.h"

#include <dirent.h>

#include <string>

namespace {

// The directory's own descriptor, open while it is read, counts the same for
// every call, so counts compare.
int entries_in(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

}  // namespace

int open_descriptors(pid_t pid) { return entries_in("/proc/" + std::to_string(pid) + "/fd"); }

int open_descriptors() { return entries_in("/proc/self/fd"); }
