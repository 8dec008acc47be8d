// A seam for a checkpoint that fails while the recording goes on, preloaded
// into blockrec (LD_PRELOAD). The program's first fdatasync (the checkpoint
// of its first file at its first block, made by the disk worker) waits
// until the main thread next writes to a file (flushes the stream of a
// regular file that holds bytes for it), and then fails with EIO; that
// write waits until the failure is back, and a moment more, before it goes
// on. So the failure reaches the recorder at a point of the test's
// choosing: the flush of the file being closed, when it holds audio, or
// else the beginning of the next file. Every other call is left alone.
#include <dlfcn.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

enum Stage { before, sync_waits, write_came, sync_failed };
std::atomic<int> stage{before};

void pause_ms(long ms) {
  const timespec pause{ms / 1000, ms % 1000 * 1'000'000};
  nanosleep(&pause, nullptr);
}

// Waits for `wanted`, ten seconds at most.
void wait_for(Stage wanted) {
  for (int i = 0; i < 1000 && stage.load() != wanted; ++i) pause_ms(10);
}

bool writes_a_file_on_the_main_thread(FILE* f) {
  struct stat st {};
  return f != nullptr && syscall(SYS_gettid) == getpid() && __fpending(f) > 0 && fstat(fileno(f), &st) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  int first = before;
  if (!stage.compare_exchange_strong(first, sync_waits)) return real(fd);
  wait_for(write_came);
  stage = sync_failed;
  errno = EIO;
  return -1;
}

extern "C" int fflush(FILE* f) {
  static const auto real = reinterpret_cast<int (*)(FILE*)>(dlsym(RTLD_NEXT, "fflush"));
  int waiting = sync_waits;
  if (writes_a_file_on_the_main_thread(f) && stage.compare_exchange_strong(waiting, write_came)) {
    wait_for(sync_failed);
    pause_ms(300);  // for the disk worker to hand the failure on
  }
  return real(f);
}
