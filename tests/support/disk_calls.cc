// A seam that writes down how a program puts its recording on the disk,
// preloaded into it (LD_PRELOAD): each fdatasync with the size of the file it
// made durable, and each write of a header at offset 0 (pwrite) with the
// number of sample bytes the header claims, one line each, in the order
// they returned, into the file named by CAPTURE_DISK_CALLS:
//
//   fdatasync 5164       the file was 5164 bytes long when the sync began
//   header 5120          a 44-byte header claiming 5120 bytes was written
//   folder 0             a folder was synced (fsync of a directory)
//   rename 0             a file was renamed
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void note(const char* what, unsigned long long n) {
  static const int log = [] {
    const char* path = std::getenv("CAPTURE_DISK_CALLS");
    return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (log < 0) return;
  char line[64];
  const int len = snprintf(line, sizeof line, "%s %llu\n", what, n);
  if (len > 0) [[maybe_unused]] const ssize_t w = write(log, line, static_cast<std::size_t>(len));
}

}  // namespace

extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  struct stat st {};
  const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const int r = real(fd);
  if (r == 0 && sized) note("fdatasync", static_cast<unsigned long long>(st.st_size));
  return r;
}

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  const int r = real(fd);
  if (r == 0 && folder) note("folder", 0);
  return r;
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  const int r = real(from, to);
  if (r == 0) note("rename", 0);
  return r;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static const auto real =
      reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned int)>(dlsym(RTLD_NEXT, "renameat2"));
  const int r = real(from_dir, from, to_dir, to, flags);
  if (r == 0) note("rename", 0);
  return r;
}

// The programs are built with 64-bit file offsets: their pwrite is pwrite64.
extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  static const auto real =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(dlsym(RTLD_NEXT, "pwrite64"));
  const ssize_t w = real(fd, buf, n, at);
  if (w == 44 && at == 0) {
    const auto* b = static_cast<const std::uint8_t*>(buf);
    note("header", b[40] | b[41] << 8 | b[42] << 16 | static_cast<unsigned long long>(b[43]) << 24);
  }
  return w;
}
