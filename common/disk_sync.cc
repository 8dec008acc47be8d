/*
 * Stateless retry loops around fdatasync, fsync and pwrite, in which only EINTR makes a failed
 * call run again.
 */
#include "disk_sync.h"

#include <unistd.h>

#include <cerrno>

bool sync_to_disk(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno == EINVAL) return true;  // a special file: nothing to sync
    if (errno != EINTR) return false;
  }
  return true;
}

bool sync_folder(int fd) {
  while (fsync(fd) != 0) {
    if (errno == EINVAL) return true;
    if (errno != EINTR) return false;
  }
  return true;
}

bool write_all_at(int fd, const std::uint8_t* bytes, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, bytes, n, at);
    if (w < 0 && errno == EINTR) continue;
    // Zero ends the loop too, as retrying without progress could spin forever.
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
    // After 4 of 10 bytes written at 100, 6 remain for offset 104.
    at += w;
  }
  return true;
}
