// The calls that put a recording on the disk, each tried again when a signal
// interrupts it, each returning false with errno set on a failure. Where a
// file is said to survive a power cut, it is one of these calls that makes
// it so.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Sends what the kernel holds of `fd`'s data to the disk (fdatasync). A file
// that cannot be synced (a device such as /dev/null) counts as done.
bool sync_to_disk(int fd);

// Puts the names in the folder `fd` on the disk (fsync of the folder, as a
// file's creation, rename or removal needs to survive a power cut). A
// folder that cannot be synced (some file systems refuse) counts as done.
bool sync_folder(int fd);

// Writes all `n` bytes at offset `at` (pwrite), leaving the file's position
// alone. A short write is followed by another try, which reports the reason
// (no space, file too large) in errno.
bool write_all_at(int fd, const std::uint8_t* bytes, std::size_t n, off_t at);
