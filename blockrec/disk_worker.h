// All of a recording's disk work, on one thread: the checkpoints of the file
// being written and the finishes of the files closed (recording.h), whatever
// the number of files.
//
// A sync can take hundreds of milliseconds on the SD cards of small boards,
// far longer than the kernel buffers the serial line for (4 KiB, 64 ms of
// the board's audio), so the receive loop never waits for one: it asks, and
// reads on. The worker takes the requests in the order they came. A
// checkpoint asked for while one of the same file still waits replaces it
// (only the newest matters); a finish makes the file's waiting checkpoint
// needless.
//
// At most kMostClosed closed files are in the worker's hands at a time,
// from their hand-over until their results are taken: a disk that falls
// behind holds up the next file (has_room() says when one may be closed),
// never the reading of the board, and its descriptors, buffers and memory
// do not grow. Results come back in the order the files were handed over,
// and news_fd() turns readable when there is any, so that the program's
// one wait wakes for it and for nothing else.
//
// The thread starts with every signal blocked (quiet_thread.h), so that
// stop requests keep reaching the main thread and its wait. Should it not
// start, the work is done where it is asked for, at the cost of a pause.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "recording_counters.h"
#include "status.h"
#include "unique_fd.h"
#include "wait_clock.h"
#include "recording.h"

class DiskWorker {
 public:
  static constexpr std::size_t kMostClosed = 3;

  // `counts` (its disk calls' times) must outlive the worker.
  explicit DiskWorker(RecordingCounters& counts);
  // Does what was handed over, and ends the thread.
  ~DiskWorker();
  DiskWorker(const DiskWorker&) = delete;
  DiskWorker& operator=(const DiskWorker&) = delete;

  // `file`'s first `data_bytes` (flushed to it) to be put on the disk, with
  // a header that claims them. `file` must live until it is handed over.
  void checkpoint(Recording& file, std::uint32_t data_bytes);
  // The failure of a checkpoint of `file`, once.
  std::optional<Status> take_checkpoint_failure(const Recording& file);

  // Whether a closed file may be handed over now.
  bool has_room() const;
  // Hands `file` over to be finished; needs has_room().
  void finish(std::unique_ptr<Recording> file);
  // The result of the oldest file handed over, once it is finished.
  std::optional<Finished> take_finished();
  // Whether a file handed over has not been taken back yet.
  bool finishing() const;

  // Readable while a result or a failure waits to be taken.
  int news_fd() const { return news_.get(); }
  // Whether the disk answers: the worker is idle, or the call it waits in
  // began less than `within` ago (a disk that no longer answers holds it
  // there for good).
  bool answering_within(WaitClock::duration within) const;
  // Waits until a result waits to be taken, or none is to come.
  void wait_for_news();

 private:
  struct Closed {
    std::unique_ptr<Recording> file;  // null once finished
    std::optional<Finished> result;
    std::uint64_t ticket = 0;
  };
  struct Checkpoint {
    Recording* file = nullptr;  // null: none waiting
    std::uint32_t data_bytes = 0;
    std::uint64_t ticket = 0;
  };

  void run();
  bool work_waiting() const;
  Closed* next_to_finish();
  void tell_news();
  void do_checkpoint(Recording& file, std::uint32_t data_bytes);
  bool handed_over(const Recording* file) const;
  void call_began();
  void call_ended();

  UniqueFd news_;  // an eventfd
  std::thread thread_;
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;   // the worker's
  std::condition_variable done_;   // the owner's, in wait_for_news()
  std::array<Closed, kMostClosed> closed_;  // a ring, oldest at head_
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  Checkpoint checkpoint_;
  Recording* failed_file_ = nullptr;
  Status failed_;
  std::uint64_t next_ticket_ = 0;
  bool quit_ = false;
  // When the work under way began (disk_call_since, 0: none), and the
  // longest call; read without the lock.
  RecordingCounters& counts_;
};
