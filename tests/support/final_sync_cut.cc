// A seam for a power cut in the middle of a recording's last sync,
// preloaded into blockrec (LD_PRELOAD). The first sync of a finished file
// by time (its size: the header, whole blocks and the date chunk) begins as
// a disk does, with the file's first page, which holds the header; then the
// seam makes the file named by CAPTURE_CUT_MARKER and waits until it is
// removed (at most ten seconds) before the sync goes on. A test copies the
// disk meanwhile: that copy is the disk as a power cut at that moment leaves
// it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr long kHeader = 44, kDateChunk = 46, kBlock = 512;

bool finished_file(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const long audio = static_cast<long>(st.st_size) - kHeader - kDateChunk;
  return audio >= kBlock && audio % kBlock == 0;
}

void hold_for_the_cut(int fd, const char* marker) {
  sync_file_range(fd, 0, 4096, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  const int made = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) close(made);
  const timespec pause{0, 10'000'000};
  struct stat st {};
  for (int i = 0; i < 1000 && stat(marker, &st) == 0; ++i) nanosleep(&pause, nullptr);
}

}  // namespace

extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  static bool held = false;
  const char* marker = std::getenv("CAPTURE_CUT_MARKER");
  if (!held && marker != nullptr && finished_file(fd)) {
    held = true;
    hold_for_the_cut(fd, marker);
  }
  return real(fd);
}
