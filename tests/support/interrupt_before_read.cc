// A seam for the stop race, preloaded into a program under test
// (LD_PRELOAD): the first time the program is about to read a terminal that
// has nothing to read, the seam raises SIGINT, so that the program's handler
// runs after the program looked at its stop flag and before the read that
// would wait for the silent board. A program that only raised a flag would
// then wait for ever.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

namespace {

using ReadFn = ssize_t (*)(int, void*, std::size_t);

bool raised = false;

}  // namespace

extern "C" ssize_t read(int fd, void* buf, std::size_t n) {
  static const auto real_read = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  if (!raised && isatty(fd) == 1) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) {
      raised = true;
      raise(SIGINT);  // the handler has run when this returns
    }
  }
  return real_read(fd, buf, n);
}
