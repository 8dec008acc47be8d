// Notice of a device node coming back, so that a board plugged in again is
// opened within milliseconds instead of at the next retry.
//
// The watch is an inotify watch of the folder that holds the device's path,
// looking for its name being created, moved in (udev makes its links that
// way) or changing its attributes (udev sets the node's group and mode a
// moment after the kernel makes it, so a first try may meet "Permission
// denied"). A path whose folder comes and goes too (/dev/serial/by-id/ goes
// with the last board) is watched from the nearest folder above it that
// exists, and the watch moves down as the folders appear.
//
//   arm()      sets the watch for the file system as it is now (a folder
//              replaced meanwhile is watched anew), dropping what it
//              reported before; called before each try to open the device,
//              so that a node made between the try and the wait is not
//              missed
//   fd()       the descriptor to wait on for POLLIN; -1 when there is no
//              watch (no inotify here, a folder that cannot be watched):
//              the retry's timer alone then brings the next try
//   changed()  takes, without waiting, everything the watch has reported, and
//              says whether the device may be there now: its name was
//              made, moved in or changed, or a folder on its way appeared
//              and the device is there under it. A burst of events is one
//              answer.
#pragma once

#include <string>

#include "unique_fd.h"

class DeviceWatch {
 public:
  explicit DeviceWatch(const char* path);
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  void arm();
  int fd() const { return watch_ >= 0 ? inotify_.get() : -1; }
  bool changed();

 private:
  std::string path_;
  UniqueFd inotify_;
  int watch_ = -1;           // the watch of watched_, -1 when none
  std::string watched_;      // the folder watched
  std::string looked_for_;   // the name in it on the way to the device
};
