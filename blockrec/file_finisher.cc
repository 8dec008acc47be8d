#include "file_finisher.h"

#include <utility>

#include "block_framing.h"
#include "quiet_thread.h"

void FileFinisher::hand_over(std::unique_ptr<WavRecording> file) {
  ++pending_;
  if (!thread_.joinable()) thread_ = start_quiet_thread([this] { run(); });
  if (!thread_.joinable()) {
    // No thread: the file is finished here, at the cost of a pause.
    WavFinish done = file->finish(kPayloadSize);
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(std::move(done));
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(file));
  }
  wake_.notify_one();
}

std::vector<WavFinish> FileFinisher::take_finished() {
  if (pending_ == 0) return {};
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_ -= static_cast<int>(finished_.size());
  return std::exchange(finished_, {});
}

void FileFinisher::wait_all() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
  quit_ = false;
}

// Finishes the files in the order they came, until told to quit with none
// left waiting.
void FileFinisher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::unique_ptr<WavRecording> file = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    WavFinish done = file->finish(kPayloadSize);
    file.reset();
    lock.lock();
    finished_.push_back(std::move(done));
  }
}
