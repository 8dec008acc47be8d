// Puts a recording on the disk in the background: the audio that has reached
// the file first, then a header that claims it, which the next sync puts on
// the disk. A power cut at any moment so leaves a file whose header claims no
// more than the disk holds. How far behind it is depends on the disk: a
// recorder asks for a checkpoint twice a second, and each takes one
// fdatasync, so a recorder killed outright leaves a header about half a
// second plus one sync's time behind the audio it wrote, and a power cut one
// about twice that (with syncs of a few milliseconds: half a second, and one).
//
// fdatasync can take long on the SD cards of small boards (hundreds of
// milliseconds are common, more when the card is busy), far longer than the
// kernel buffers the serial line for (4 KiB, 64 ms of the board's audio).
// Done in the receive loop it would stop the reading, and a board whose
// buffer overflows drops audio. So a thread of its own makes those calls,
// with every signal blocked, so that stop requests keep reaching the main
// thread and its waits.
//
//   start(fd, folder)   the file to sync, and the folder that holds it
//                       (-1: none), synced once at the first checkpoint so
//                       that the file's name is on the disk too; call once,
//                       before any request. False (errno set) when the
//                       thread cannot be started: the recording cannot be
//                       kept safe, and so fails
//   started()           whether start() succeeded
//   request(n)          the first n sample bytes have been flushed to the
//                       file: sync them, then write the header for n (put
//                       on the disk by the next sync). Does not wait; a
//                       request made while one is under way replaces any
//                       still waiting.
//   stop()              waits for the one under way and ends the thread;
//                       the descriptor may then be closed
//   failure()           the first failed call, if any: its name ("fdatasync",
//                       "pwrite", "fsync") and errno; the caller reports it
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

struct SyncFailure {
  const char* call;
  int error;
};

class DiskSync {
 public:
  DiskSync() = default;
  ~DiskSync() { stop(); }
  DiskSync(const DiskSync&) = delete;
  DiskSync& operator=(const DiskSync&) = delete;

  bool start(int fd, int folder = -1);
  bool started() const { return thread_.joinable(); }
  void request(std::uint32_t data_bytes);
  void stop();
  std::optional<SyncFailure> failure();

 private:
  void run();
  void checkpoint(std::uint32_t data_bytes);

  int fd_ = -1;
  int folder_ = -1;  // synced once, at the first checkpoint
  std::thread thread_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::optional<std::uint32_t> waiting_;
  bool quit_ = false;
  std::optional<SyncFailure> failure_;
};

// Sends what the kernel holds of `fd`'s data to the disk (fdatasync). A file
// that cannot be synced (a device such as /dev/null) counts as done.
// Returns false with errno set on a failure.
bool sync_to_disk(int fd);

// Puts the names in the folder `fd` on the disk (fsync of the folder, as a
// file's creation or rename needs to survive a power cut). A folder that
// cannot be synced (some file systems refuse) counts as done. Returns false
// with errno set on a failure.
bool sync_folder(int fd);
