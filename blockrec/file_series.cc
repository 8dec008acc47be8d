#include "file_series.h"

#include <ctime>
#include <utility>

#include "console.h"
#include "formats.h"
#include "left_files.h"
#include "path_parts.h"

namespace {

// At a file's first block, then twice a second (--sync-interval): each
// checkpoint's header reaches the disk with the next one's sync, so a
// recorder cut off from power loses about the last second (on a fast disk),
// and one killed outright half that.
constexpr auto kCheckpointPeriod = std::chrono::milliseconds(500);
// A quarter of a second of audio: each write to the file takes 64 blocks,
// and no more audio waits in the buffer than a checkpoint leaves unclaimed
// anyway.
constexpr std::size_t kWriteBuffer = 32 * 1024;

}  // namespace

FileSeries::FileSeries(const CommandLine& options)
    : names_(options.output, options.split.has_value()),
      splits_(options.split),
      announce_(options.recording_options()),
      disk_(counts_),
      sync_interval_(options.sync_interval.value_or(kCheckpointPeriod)),
      checkpoint_(sync_interval_, Every::due_at_once),
      retention_(names_.pattern(), options.keep_free, options.max_use, counts_),
      pause_(counts_) {}

bool FileSeries::open_at_start() {
  if (names_.timed()) {
    finish_left_files(names_.pattern());
    return true;  // the first block names the first file
  }
  const Status made = begin(std::time(nullptr));
  report(made);
  return made.ok();
}

bool FileSeries::append(const Payload& block) {
  if (!pause_.paused() && current_ && switch_due() && disk_.has_room()) close_current();
  if (!current_) open_next();
  if (!pause_.paused() && !ended_) store(block);
  if (pause_.paused()) pause_.dropped(block.size());
  return !ended_ && (pause_.paused() || checkpoint_if_due());
}

// Whether the next block begins the next file: one was asked for, or the
// split falls (the wall clock matters only for this and for a file's name).
bool FileSeries::switch_due() { return switch_asked_ || splits_.due(std::time(nullptr)); }

// A file for the next block: at the start of a recording by time, after a
// switch, and after a pause once a look found room (a disk that is full all
// the same, as under a quota, is looked at again later).
void FileSeries::open_next() {
  if (ended_ || (pause_.paused() && !pause_.room_again())) return;
  const Status made = begin(std::time(nullptr));
  if (made.ok()) return;
  if (pause_.paused() && made.out_of_space()) {
    pause_.still_full();
    return;
  }
  on_failure(made);
}

// The block into the current file; a file that holds what a WAV file can is
// closed, and the block opens the next.
void FileSeries::store(const Payload& block) {
  switch (current_->append(block.data(), block.size())) {
    case Recording::Appended::yes:
      counts_.stored_bytes += block.size();
      return;
    case Recording::Appended::failed: on_failure(current_->failure()); return;
    case Recording::Appended::full: break;
  }
  wait_for_room();
  close_current();
  open_next();
  if (!current_ || pause_.paused()) return;
  if (current_->append(block.data(), block.size()) == Recording::Appended::yes) {
    counts_.stored_bytes += block.size();
  } else {
    on_failure(current_->failure());
  }
}

WaitClock::time_point FileSeries::next_due() const {
  if (pause_.paused()) return pause_.next_look();
  return current_ && current_->data_bytes() != claimed_ ? checkpoint_.next() : WaitClock::time_point::max();
}

void FileSeries::tick() {
  take_news();
  if (ended_) return;
  if (pause_.paused()) {
    // The file that ran out of room, once the worker can take it.
    if (current_ && disk_.has_room()) hand_over();
    if (pause_.look_due()) look_for_room();
    return;
  }
  if (switch_asked_ && current_ && disk_.has_room()) close_current();
  checkpoint_if_due();
}

bool FileSeries::board_lost() {
  if (!current_ || pause_.paused() || ended_) return !ended_;
  if (splits_.splits()) {
    if (disk_.has_room()) {
      close_current();
    } else {
      switch_asked_ = true;
      checkpoint_now();
    }
    return !ended_;
  }
  return checkpoint_now();
}

void FileSeries::next_file() {
  if (!names_.timed() || !current_ || pause_.paused() || ended_) return;
  if (disk_.has_room()) {
    close_current();
  } else {
    switch_asked_ = true;
  }
}

bool FileSeries::finish() {
  if (current_) {
    wait_for_room();
    close_current();
  }
  while (disk_.finishing()) {
    disk_.wait_for_news();
    take_news();
  }
  return !ended_ && all_saved_;
}

// A new file, named for `start`, with its first checkpoint at its first
// block. It ends a pause.
Status FileSeries::begin(std::time_t start) {
  if (Status made = create_file(start); !made.ok()) return made;
  pause_.end();
  if (announce_ || files_begun_ > 0) say("Recording into %s\n", current_->path().c_str());
  ++files_begun_;
  splits_.file_began(start);
  checkpoint_ = Every(sync_interval_, Every::due_at_once);
  claimed_ = 0;
  return {};
}

// The file itself, under the first free name: a name another recorder
// takes first is passed over too.
Status FileSeries::create_file(std::time_t start) {
  std::string base;
  if (Status expanded = names_.expand(start, base); !expanded.ok()) return expanded;
  // Room for it, when the disk is to be kept from filling; its folder
  // stays, made already.
  retention_.look_again();
  retention_.enforce(folder_of(base), 0);
  Keeping keeping;
  keeping.write_buffer = kWriteBuffer;
  if (names_.timed()) {
    keeping.in_progress = true;
    keeping.dated = start;
  }
  keeping.expected_seconds = splits_.file_seconds();
  // Plain naming replaces its one file, as it always did.
  const bool replace = !names_.timed() && files_begun_ == 0;
  std::unique_ptr<Recording> file;
  for (int n = 0;; ++n) {
    const std::string name = n == 0 ? base : numbered(base, n);
    if (!replace && name_taken(name)) continue;
    file = recording_for(name);
    Status made = file->create(name, keeping);
    if (made.ok()) break;
    if (!(keeping.in_progress && made.error() == EEXIST)) return made;
  }
  folder_ = folder_of(file->path());
  current_ = std::move(file);
  return {};
}

// The current file to the disk worker, after its last flush; a flush that
// fails is the file's end, and the worker finishes it with what reached it.
void FileSeries::close_current() {
  const Status flushed = current_->flush();
  hand_over();
  if (!flushed.ok()) on_failure(flushed);
}

void FileSeries::hand_over() {
  switch_asked_ = false;
  retention_.closing(current_->file_bytes());
  disk_.finish(std::move(current_));
}

// Until the disk worker can take another closed file (a stop, a full
// file): the results that make room are reported meanwhile.
void FileSeries::wait_for_room() {
  while (!disk_.has_room()) {
    disk_.wait_for_news();
    take_news();
  }
}

bool FileSeries::checkpoint_if_due() {
  if (!current_ || current_->data_bytes() == claimed_ || !checkpoint_.due()) return !ended_;
  return checkpoint_now();
}

// What the current file holds, to the disk worker to be put on the disk now.
bool FileSeries::checkpoint_now() {
  if (const Status flushed = current_->flush(); !flushed.ok()) {
    on_failure(flushed);
    return !ended_;
  }
  claimed_ = current_->data_bytes();
  disk_.checkpoint(*current_, claimed_);
  retention_.enforce(folder_, current_->file_bytes());
  return true;
}

// A failure of the file being written (or of the next one's making): a
// recording by time pauses when the disk is full, any other ends. The file
// is finished with what reached it, now or once the worker has room.
void FileSeries::on_failure(const Status& why) {
  if (names_.timed() && why.out_of_space()) {
    pause_.begin(why);
  } else {
    report(why);
    ended_ = true;
  }
  if (current_ && disk_.has_room()) hand_over();
}

void FileSeries::take_news() {
  while (const std::optional<Finished> finished = disk_.take_finished()) report_finished(*finished);
  if (!current_) return;
  if (const std::optional<Status> failure = disk_.take_checkpoint_failure(*current_)) on_failure(*failure);
}

void FileSeries::report_finished(const Finished& finished) {
  // The audio a file lost when the disk ran out of room is audio not recorded.
  if (pause_.paused()) pause_.dropped(finished.lost_bytes);
  retention_.finished(finished);
  if (!finished.status.ok()) {
    report(finished.status);
    all_saved_ = false;
  } else if (!finished.removed) {
    say("Saved %s with %u bytes of audio\n", finished.path.c_str(), static_cast<unsigned>(finished.data_bytes));
    ++counts_.files_saved;
    // One file of one name: it is the one recording in the folder.
    if (!names_.timed()) {
      counts_.finished_files.store(1, std::memory_order_relaxed);
      counts_.finished_bytes.store(finished.file_bytes, std::memory_order_relaxed);
    }
  }
}

// Whether the disk of the files has room again for the recorder.
void FileSeries::look_for_room() {
  retention_.enforce(folder_, 0);
  pause_.look(folder_);
}
