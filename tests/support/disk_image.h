// A disk of the test's own: an ext4 file system in an image file, mounted
// through a loop device while a MountedImage lives. Mounting needs root:
// tests that use one are skipped otherwise (disk_image_unavailable()).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Why a disk image cannot be used here (not root, no mkfs.ext4 or mount);
// empty when it can.
std::string disk_image_unavailable();

// Makes `image` an empty ext4 file system of `megabytes`. False after a
// test failure when it cannot.
bool make_ext4_image(const std::string& image, std::size_t megabytes);

// Runs a tool to its end; false after a test failure when it fails.
bool run_ok(std::vector<std::string> args);

class MountedImage {
 public:
  MountedImage(const std::string& image, const std::string& mount_point);
  ~MountedImage() { unmount(); }
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  bool mounted() const { return mounted_; }
  void unmount();

 private:
  std::string mount_point_;
  bool mounted_ = false;
};

// A new empty ext4 image of `megabytes` in `image`, mounted on
// `mount_point`; none, after a test failure, when it cannot be.
std::unique_ptr<MountedImage> mount_new_image(const std::string& image, std::size_t megabytes,
                                              const std::string& mount_point);
