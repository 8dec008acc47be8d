// A seam that writes down every try to open one path, preloaded into a
// program (LD_PRELOAD): for the pace of a program's tries at its board,
// which its messages no longer show (a wait is said once). Each open of the
// path named by CAPTURE_OPENS_OF is one line, in the file named by
// CAPTURE_OPENS_LOG, when it returned:
//
//   12345.678901234 2    CLOCK_MONOTONIC's seconds, and the errno (0: opened)
//
// open, open64, openat and openat64 are each wrapped under their own name,
// whatever the program's file offsets: so this file is built without the
// 64-bit offsets' renaming of open to open64.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

// Writes down a try to open `path`, when it is the one watched; errno is
// left as the try left it.
void note(const char* path, int result) {
  const int saved = errno;
  const int error = result < 0 ? saved : 0;
  static const char* watched = std::getenv("CAPTURE_OPENS_OF");
  static const int log = [] {
    static const auto real_open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    const char* file = std::getenv("CAPTURE_OPENS_LOG");
    return file != nullptr ? real_open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (log >= 0 && watched != nullptr && path != nullptr && std::strcmp(path, watched) == 0) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    const int len = snprintf(line, sizeof line, "%lld.%09ld %d\n", static_cast<long long>(now.tv_sec),
                             static_cast<long>(now.tv_nsec), error);
    if (len > 0) [[maybe_unused]] const ssize_t w = write(log, line, static_cast<std::size_t>(len));
  }
  errno = saved;
}

// The mode, when the flags say one follows.
mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int open_with(const char* name, const char* path, int flags, mode_t mode) {
  static const auto real_open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  static const auto real_open64 = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
  const OpenFn real = std::strcmp(name, "open64") == 0 && real_open64 != nullptr ? real_open64 : real_open;
  const int r = real(path, flags, mode);
  note(path, r);
  return r;
}

int openat_with(const char* name, int dir, const char* path, int flags, mode_t mode) {
  static const auto real_openat = reinterpret_cast<OpenatFn>(dlsym(RTLD_NEXT, "openat"));
  static const auto real_openat64 = reinterpret_cast<OpenatFn>(dlsym(RTLD_NEXT, "openat64"));
  const OpenatFn real = std::strcmp(name, "openat64") == 0 && real_openat64 != nullptr ? real_openat64 : real_openat;
  const int r = real(dir, path, flags, mode);
  note(path, r);
  return r;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_with("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_with("open64", path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return openat_with("openat", dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return openat_with("openat64", dir, path, flags, mode);
}
