#include "recording_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "unique_fd.h"

namespace {

// Takes the recorder's lock on `f`'s file.
Status lock_for_recording(std::FILE* f, const char* path) {
  if (flock(fileno(f), LOCK_EX | LOCK_NB) == 0) return {};
  if (errno == EWOULDBLOCK) return Status::told(std::string(path) + " is in use by another recorder");
  return Status::failed("flock");
}

// A new file beside `path`, under a name no one else knows, locked: a
// stream on it and its name.
struct Fresh {
  UniqueFile file;
  std::string name;
  Status status;
};
Fresh make_fresh_beside(const char* path) {
  Fresh fresh;
  UniqueFd fd;
  for (int n = 0; !fd && n < 100; ++n) {
    fresh.name = std::string(path) + ".new-" + std::to_string(getpid()) + "-" + std::to_string(n);
    fd.reset(::open(fresh.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) {
    fresh.status = Status::failed("open");
    return fresh;
  }
  // Nobody else knows the new name yet, so its lock is there for the taking.
  if (flock(fd.get(), LOCK_EX) != 0) {
    fresh.status = Status::failed("flock");
  } else if (fresh.file = UniqueFile(fdopen(fd.get(), "w+b")); fresh.file) {
    fd.release();
    return fresh;
  } else {
    fresh.status = Status::failed("fdopen");
  }
  unlink(fresh.name.c_str());
  return fresh;
}

// A new, locked file put in the place of `path`, whose old file other names
// still share. It is made beside it and renamed over it, so that the name
// never refers to no file.
OpenedFile replace_shared_file(const char* path) {
  Fresh fresh = make_fresh_beside(path);
  if (!fresh.status.ok()) return {UniqueFile(), fresh.status};
  if (rename(fresh.name.c_str(), path) != 0) {
    const Status failed = Status::failed("rename");
    unlink(fresh.name.c_str());
    return {UniqueFile(), failed};
  }
  return {std::move(fresh.file), {}};
}

}  // namespace

OpenedFile open_recording_file(const char* path) {
  for (;;) {
    // An existing file is opened without emptying it: it may be another
    // recorder's, or another name's too.
    UniqueFile f(std::fopen(path, "r+b"));
    if (!f && errno == ENOENT) {
      f = UniqueFile(std::fopen(path, "w+xb"));
      if (!f && errno == EEXIST) continue;  // made by someone else just now: look at it again
    }
    if (!f) return {UniqueFile(), Status::failed("fopen")};
    if (Status locked = lock_for_recording(f.get(), path); !locked.ok()) return {UniqueFile(), locked};
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return {std::move(f), {}};  // a device, a FIFO: as it is
    if (st.st_nlink > 1) return replace_shared_file(path);  // the old lock is held until the new file has the name
    if (st.st_size > 0 && ftruncate(fileno(f.get()), 0) != 0) return {UniqueFile(), Status::failed("ftruncate")};
    return {std::move(f), {}};
  }
}

OpenedFile create_new_file(const char* path) {
  Fresh fresh = make_fresh_beside(path);
  if (!fresh.status.ok()) return {UniqueFile(), fresh.status};
  Status named = rename_no_replace(fresh.name.c_str(), path);
  if (named.ok()) return {std::move(fresh.file), {}};
  unlink(fresh.name.c_str());
  return {UniqueFile(), named};
}

bool still_named(int fd, const char* path) {
  struct stat open_file {}, named {};
  if (fstat(fd, &open_file) != 0 || stat(path, &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

Status rename_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return Status::failed("rename");
  // A file system that cannot rename without replacing: look, then rename.
  struct stat st {};
  if (lstat(to, &st) == 0) return Status::failed("rename", EEXIST);
  if (rename(from, to) != 0) return Status::failed("rename");
  return {};
}
