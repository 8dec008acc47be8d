#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include "console.h"

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool fill_standard_descriptors(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (descriptor_open(fd)) continue;
    // open() takes the lowest free number, which may be a lower closed one
    // that is meant to stay closed; so it is moved to `fd` where needed.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
      say_failed("open");
      return false;
    }
    if (null != fd) {
      const bool moved = dup2(null, fd) == fd;
      close(null);
      if (!moved) {
        say_failed("dup2");
        return false;
      }
    }
  }
  return true;
}
