#include "recording_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console.h"
#include "unique_fd.h"

namespace {

// Takes the recorder's lock on `f`'s file; false after saying why.
bool lock_for_recording(std::FILE* f, const char* path) {
  if (flock(fileno(f), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    say("%s is in use by another recorder\n", path);
  } else {
    say_failed("flock");
  }
  return false;
}

// A new, locked file put in the place of `path`, whose old file other names
// still share. It is made beside it and renamed over it, so that the name
// never refers to no file.
UniqueFile replace_shared_file(const char* path) {
  std::string fresh;
  UniqueFd fd;
  for (int n = 0; !fd && n < 100; ++n) {
    fresh = std::string(path) + ".new-" + std::to_string(getpid()) + "-" + std::to_string(n);
    fd.reset(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) {
    say_failed("open");
    return {};
  }
  // Nobody else knows the new name yet, so its lock is there for the taking.
  UniqueFile f(fdopen(fd.get(), "w+b"));
  if (f) fd.release();
  if (!f || flock(fileno(f.get()), LOCK_EX) != 0) {
    say_failed(f ? "flock" : "fdopen");
  } else if (rename(fresh.c_str(), path) != 0) {
    say_failed("rename");
  } else {
    return f;
  }
  unlink(fresh.c_str());
  return {};
}

}  // namespace

UniqueFile open_recording_file(const char* path) {
  for (;;) {
    // An existing file is opened without emptying it: it may be another
    // recorder's, or another name's too.
    UniqueFile f(std::fopen(path, "r+b"));
    if (!f && errno == ENOENT) {
      f = UniqueFile(std::fopen(path, "w+xb"));
      if (!f && errno == EEXIST) continue;  // made by someone else just now: look at it again
    }
    if (!f) {
      say_failed("fopen");
      return {};
    }
    if (!lock_for_recording(f.get(), path)) return {};
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return f;  // a device, a FIFO: as it is
    if (st.st_nlink > 1) return replace_shared_file(path);  // the old lock is held until the new file has the name
    if (st.st_size > 0 && ftruncate(fileno(f.get()), 0) != 0) {
      say_failed("ftruncate");
      return {};
    }
    return f;
  }
}

bool still_named(std::FILE* f, const char* path) {
  struct stat open_file {}, named {};
  if (fstat(fileno(f), &open_file) != 0 || stat(path, &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}
