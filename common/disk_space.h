// How big the file system that holds a folder is, and how much of it an
// unprivileged writer may still fill (what is kept back for root does not
// count). Quotas are not seen.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>

struct DiskSpace {
  std::uint64_t size = 0;  // bytes
  std::uint64_t room = 0;  // bytes free to write
};

// The space of the file system of `folder`; none when it cannot be looked at.
inline std::optional<DiskSpace> disk_space(const std::string& folder) {
  struct statvfs disk {};
  if (statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
  return DiskSpace{std::uint64_t{disk.f_blocks} * disk.f_frsize, std::uint64_t{disk.f_bavail} * disk.f_frsize};
}
