// Preloaded into blockrec by the benchmark and the tests (LD_PRELOAD) to
// stand in for a slow SD card: every fdatasync takes CAPTURE_SLOW_SYNC_MS milliseconds
// longer (default 300) before it does its work.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  static const long ms = [] {
    const char* v = std::getenv("CAPTURE_SLOW_SYNC_MS");
    return v != nullptr ? std::atol(v) : 300L;
  }();
  const timespec wait{ms / 1000, ms % 1000 * 1000000};
  nanosleep(&wait, nullptr);
  return real(fd);
}
