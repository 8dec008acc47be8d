#include "file_series.h"

#include <ctime>
#include <utility>

#include "console.h"
#include "split_times.h"

namespace {

// At a file's first block, then twice a second: each checkpoint's header
// reaches the disk with the next one's sync, so a recorder cut off from
// power loses about the last second (on a fast disk), and one killed
// outright half that.
constexpr auto kCheckpointPeriod = std::chrono::milliseconds(500);
// A quarter of a second of audio: each write to the file takes 64 blocks,
// and no more audio waits in the buffer than a checkpoint leaves unclaimed
// anyway.
constexpr std::size_t kWriteBuffer = 32 * 1024;

}  // namespace

FileSeries::FileSeries(const CommandLine& options)
    : names_(options.output, options.split.has_value()),
      split_(options.split),
      announce_(options.recording_options()),
      checkpoint_(kCheckpointPeriod, Every::due_at_once) {}

bool FileSeries::open_at_start() {
  if (names_.timed()) return true;  // the first block names the first file
  return begin(std::time(nullptr));
}

bool FileSeries::append(const Payload& block) {
  // The wall clock matters only for a split and for a file's name.
  const bool split_due = split_ && current_ && std::time(nullptr) >= next_split_;
  if (new_file_at_next_block_ || split_due) close_current();
  if (!current_ && !begin(std::time(nullptr))) return false;
  switch (current_->append(block.data(), block.size())) {
    case WavRecording::Appended::yes: break;
    case WavRecording::Appended::full:
      // The file holds what a WAV file can: the block opens the next.
      close_current();
      if (!begin(std::time(nullptr))) return false;
      if (current_->append(block.data(), block.size()) != WavRecording::Appended::yes) return false;
      break;
    case WavRecording::Appended::failed: return false;
  }
  unsynced_ = true;
  return checkpoint_if_due();
}

WaitClock::time_point FileSeries::next_checkpoint() const {
  return current_ && unsynced_ ? checkpoint_.next() : WaitClock::time_point::max();
}

bool FileSeries::checkpoint_if_due() {
  if (!current_ || !unsynced_ || !checkpoint_.due()) return true;
  unsynced_ = false;
  return current_->checkpoint();
}

bool FileSeries::board_lost() {
  if (!current_) return true;
  unsynced_ = false;
  if (!current_->checkpoint()) return false;
  if (split_) new_file_at_next_block_ = true;
  return true;
}

void FileSeries::next_file() {
  if (names_.timed() && current_) close_current();
}

// A new file, named for `start`, with its first checkpoint at its first block.
bool FileSeries::begin(std::time_t start) {
  const std::string name = names_.name_for(start, files_begun_ > 0);
  if (name.empty()) return false;
  auto file = std::make_unique<WavRecording>();
  WavKeeping keeping;
  keeping.write_buffer = kWriteBuffer;
  if (names_.timed()) {
    keeping.in_progress = true;
    keeping.dated = start;
  }
  if (!file->create(name, keeping)) return false;
  if (announce_ || files_begun_ > 0) say("Recording into %s\n", name.c_str());
  current_ = std::move(file);
  ++files_begun_;
  new_file_at_next_block_ = false;
  if (split_) next_split_ = next_split(start, *split_);
  checkpoint_ = Every(kCheckpointPeriod, Every::due_at_once);
  unsynced_ = false;
  return true;
}

void FileSeries::close_current() {
  new_file_at_next_block_ = false;
  if (current_) finisher_.hand_over(std::move(current_));
}

void FileSeries::report_finished() {
  for (const WavFinish& finished : finisher_.take_finished()) report(finished);
}

void FileSeries::report(const WavFinish& finished) {
  report_finish_problem(finished);
  if (finished.header_written && finished.named) {
    say("Saved %s with %u bytes of audio\n", finished.path.c_str(), static_cast<unsigned>(finished.data_bytes));
  }
  all_clean_ = all_clean_ && finished.clean;
}

bool FileSeries::finish() {
  close_current();
  finisher_.wait_all();
  report_finished();
  return all_clean_;
}
