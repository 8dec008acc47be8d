#include "disk_worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include "block_framing.h"
#include "quiet_thread.h"

DiskWorker::DiskWorker(RecordingCounters& counts) : news_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), counts_(counts) {
  thread_ = start_quiet_thread([this] { run(); });
}

DiskWorker::~DiskWorker() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DiskWorker::tell_news() {
  const std::uint64_t one = 1;
  if (news_) [[maybe_unused]] const ssize_t w = ::write(news_.get(), &one, sizeof one);
  done_.notify_all();
}

void DiskWorker::do_checkpoint(Recording& file, std::uint32_t data_bytes) {
  Status done = file.checkpoint(data_bytes);
  if (done.ok()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  // A file handed over meanwhile is the worker's alone: its finish tells.
  if (handed_over(&file)) return file.tell_at_finish(std::move(done));
  if (failed_file_ != nullptr) return;
  failed_file_ = &file;
  failed_ = std::move(done);
  tell_news();
}

void DiskWorker::checkpoint(Recording& file, std::uint32_t data_bytes) {
  if (!thread_.joinable()) {
    do_checkpoint(file, data_bytes);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (checkpoint_.file != &file) checkpoint_ = Checkpoint{&file, data_bytes, next_ticket_++};
    checkpoint_.data_bytes = data_bytes;
  }
  wake_.notify_one();
}

std::optional<Status> DiskWorker::take_checkpoint_failure(const Recording& file) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_file_ != &file) return std::nullopt;
  failed_file_ = nullptr;
  return std::exchange(failed_, {});
}

bool DiskWorker::has_room() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return count_ < kMostClosed;
}

bool DiskWorker::finishing() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return count_ > 0;
}

bool DiskWorker::handed_over(const Recording* file) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (closed_[(head_ + i) % kMostClosed].file.get() == file) return true;
  }
  return false;
}

void DiskWorker::finish(std::unique_ptr<Recording> file) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Its checkpoint is needless now, and a failure of one is the finish's to tell.
  if (checkpoint_.file == file.get()) checkpoint_.file = nullptr;
  if (failed_file_ == file.get()) {
    file->tell_at_finish(std::exchange(failed_, {}));
    failed_file_ = nullptr;
  }
  Closed& slot = closed_[(head_ + count_) % kMostClosed];
  slot = Closed{nullptr, std::nullopt, next_ticket_++};
  ++count_;
  if (thread_.joinable()) {
    slot.file = std::move(file);
    lock.unlock();
    wake_.notify_one();
    return;
  }
  lock.unlock();
  Finished done = file->finish(kPayloadSize);
  file.reset();
  lock.lock();
  slot.result = std::move(done);
  tell_news();
}

std::optional<Finished> DiskWorker::take_finished() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t drained = 0;
  if (news_) [[maybe_unused]] const ssize_t r = ::read(news_.get(), &drained, sizeof drained);
  if (count_ == 0 || !closed_[head_].result) {
    // What is left to tell, told again: the wait wakes for it.
    if (failed_file_ != nullptr) tell_news();
    return std::nullopt;
  }
  std::optional<Finished> result = std::move(closed_[head_].result);
  closed_[head_].result.reset();
  head_ = (head_ + 1) % kMostClosed;
  --count_;
  // Another result, or a failure, may be waiting behind it.
  if ((count_ > 0 && closed_[head_].result) || failed_file_ != nullptr) tell_news();
  return result;
}

void DiskWorker::wait_for_news() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return count_ == 0 || closed_[head_].result || failed_file_ != nullptr; });
}

DiskWorker::Closed* DiskWorker::next_to_finish() {
  for (std::size_t i = 0; i < count_; ++i) {
    Closed& c = closed_[(head_ + i) % kMostClosed];
    if (c.file) return &c;
  }
  return nullptr;
}

bool DiskWorker::work_waiting() const {
  if (checkpoint_.file != nullptr) return true;
  for (std::size_t i = 0; i < count_; ++i) {
    if (closed_[(head_ + i) % kMostClosed].file) return true;
  }
  return false;
}

namespace {

std::int64_t steady_now() { return WaitClock::now().time_since_epoch().count(); }

}  // namespace

bool DiskWorker::answering_within(WaitClock::duration within) const {
  const std::int64_t since = counts_.disk_call_since.load(std::memory_order_relaxed);
  return since == 0 || steady_now() - since < within.count();
}

void DiskWorker::call_began() { counts_.disk_call_since.store(steady_now(), std::memory_order_relaxed); }

void DiskWorker::call_ended() {
  const std::int64_t since = counts_.disk_call_since.exchange(0, std::memory_order_relaxed);
  counts_.longest_disk_call.raise(steady_now() - since);
}

// The requests in the order they came, until told to quit with none left.
void DiskWorker::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || work_waiting(); });
    Closed* closed = next_to_finish();
    if (checkpoint_.file != nullptr && (closed == nullptr || checkpoint_.ticket < closed->ticket)) {
      const Checkpoint asked = std::exchange(checkpoint_, Checkpoint{});
      lock.unlock();
      call_began();
      do_checkpoint(*asked.file, asked.data_bytes);
      call_ended();
      lock.lock();
      continue;
    }
    if (closed == nullptr) return;  // quit, and nothing left
    Recording* file = closed->file.get();
    lock.unlock();
    call_began();
    Finished done = file->finish(kPayloadSize);
    call_ended();
    lock.lock();
    // The slot stays where it is: only the owner takes results, oldest first.
    std::unique_ptr<Recording> gone = std::move(closed->file);
    closed->result = std::move(done);
    tell_news();
    lock.unlock();
    gone.reset();  // its descriptors closed, away from the lock
    lock.lock();
  }
}
