#include "disk_sync.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "quiet_thread.h"
#include "wav_header.h"

bool sync_to_disk(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno == EINVAL) return true;  // a special file: nothing to sync
    if (errno != EINTR) return false;
  }
  return true;
}

bool sync_folder(int fd) {
  while (fsync(fd) != 0) {
    if (errno == EINVAL) return true;
    if (errno != EINTR) return false;
  }
  return true;
}

namespace {

// pwrite until all of `n` bytes are down at `at`, beside the file's position;
// a short write is followed by another try, which reports the reason (no
// space, file too large) in errno.
bool write_all_at(int fd, const std::uint8_t* bytes, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, bytes, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace

bool DiskSync::start(int fd, int folder) {
  fd_ = fd;
  folder_ = folder;
  thread_ = start_quiet_thread([this] { run(); });
  return thread_.joinable();
}

void DiskSync::request(std::uint32_t data_bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = data_bytes;
  }
  wake_.notify_one();
}

void DiskSync::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::optional<SyncFailure> DiskSync::failure() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void DiskSync::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || waiting_; });
    if (quit_ || failure_) return;
    const std::uint32_t data_bytes = *waiting_;
    waiting_.reset();
    lock.unlock();
    checkpoint(data_bytes);
    lock.lock();
  }
}

// The audio first, then a header that claims it. The header is put on the
// disk by the next checkpoint's sync (or the last one, finish()'s): one sync
// per checkpoint, and since the header is written only once the bytes it
// claims are on the disk, the header on the disk never claims bytes that
// are not.
void DiskSync::checkpoint(std::uint32_t data_bytes) {
  const WavHeader header = wav_header(data_bytes);
  const char* failed = nullptr;
  if (!sync_to_disk(fd_)) {
    failed = "fdatasync";
  } else if (!write_all_at(fd_, header.data(), header.size(), 0)) {
    failed = "pwrite";
  } else if (folder_ >= 0 && !sync_folder(std::exchange(folder_, -1))) {
    failed = "fsync";
  }
  if (failed == nullptr) return;
  const int error = errno;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_) failure_ = SyncFailure{failed, error};
}
