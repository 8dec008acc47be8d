/*
 * Builds a file system in an ordinary file and mounts it by running the system's tools as child
 * processes. Each tool goes through run_ok(), which turns a failure or a run of over 30 seconds
 * into a test failure.
 */
#include "disk_image.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"

std::string disk_image_unavailable() {
  if (geteuid() != 0) return "mounting a disk image needs root";
  if (std::string(TEST_MKFS_EXT4).empty() || std::string(TEST_MOUNT).empty()) {
    return "needs mkfs.ext4 and mount (e2fsprogs, mount)";
  }
  return {};
}

bool run_ok(std::vector<std::string> args) {
  Launch launch;
  launch.args = std::move(args);
  ChildProcess tool(launch);
  const auto status = tool.wait(milliseconds(30000));
  const bool ok = status && status->exited && status->code == 0;
  if (!ok) ADD_FAILURE() << launch.args[0] << " failed: " << tool.err();
  return ok;
}

bool make_ext4_image(const std::string& image, std::size_t megabytes) {
  // Creates or empties the file first, since resize_file needs one that exists.
  std::ofstream(image).close();
  // The shift turns megabytes into bytes: 64 becomes 67108864.
  std::filesystem::resize_file(image, megabytes << 20);
  return run_ok({TEST_MKFS_EXT4, "-q", "-F", image});
}

MountedImage::MountedImage(const std::string& image, const std::string& mount_point) : mount_point_(mount_point) {
  mounted_ = run_ok({TEST_MOUNT, "-o", "loop", image, mount_point_});
}

void MountedImage::unmount() {
  if (mounted_) run_ok({TEST_UMOUNT, mount_point_});
  // Cleared even when umount fails, so the destructor does not try, and report, a second time.
  mounted_ = false;
}

std::unique_ptr<MountedImage> mount_new_image(const std::string& image, std::size_t megabytes,
                                              const std::string& mount_point) {
  if (!make_ext4_image(image, megabytes)) return nullptr;
  auto disk = std::make_unique<MountedImage>(image, mount_point);
  if (!disk->mounted()) return nullptr;
  return disk;
}
