#include "file_series.h"

#include <ctime>
#include <utility>

#include "console.h"
#include "disk_space.h"
#include "formats.h"
#include "left_files.h"
#include "path_parts.h"
#include "split_times.h"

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
// While paused for lack of room: how often the disk is looked at, and how
// much room it must have again (about sixteen seconds of audio) for the
// next file to begin.
constexpr auto kLookForRoom = std::chrono::seconds(1);
constexpr std::uint64_t kRoomToResume = 1 << 20;

}  // namespace

FileSeries::FileSeries(const CommandLine& options)
    : names_(options.output, options.split.has_value()),
      split_(options.split),
      announce_(options.recording_options()),
      sync_interval_(options.sync_interval.value_or(kCheckpointPeriod)),
      checkpoint_(sync_interval_, Every::due_at_once),
      retention_(names_.pattern(), options.keep_free, options.max_use) {}

bool FileSeries::open_at_start() {
  if (names_.timed()) {
    finish_left_files(names_.pattern());
    return true;  // the first block names the first file
  }
  const Status made = begin(std::time(nullptr));
  ::report(made);
  return made.ok();
}

bool FileSeries::append(const Payload& block) {
  if (!paused_ && current_ && switch_due() && disk_.has_room()) close_current();
  if (!current_) open_next();
  if (!paused_ && !failed_) store(block);
  if (paused_) paused_->dropped_bytes += block.size();
  return !failed_ && (paused_ || checkpoint_if_due());
}

// Whether the next block begins the next file: one was asked for, or the
// split falls (the wall clock matters only for this and for a file's name).
bool FileSeries::switch_due() {
  return switch_asked_ || (split_ && split_due_at(std::time(nullptr)));
}

// A file for the next block: at the start of a recording by time, after a
// switch, and after a pause once a look found room (a disk that is full all
// the same, as under a quota, is looked at again later).
void FileSeries::open_next() {
  if (failed_ || (paused_ && !paused_->room_again)) return;
  const Status made = begin(std::time(nullptr));
  if (made.ok()) return;
  if (paused_ && made.out_of_space()) {
    paused_->room_again = false;
    paused_->next_look = WaitClock::now() + kLookForRoom;
    return;
  }
  failed(made);
}

// The block into the current file; a file that holds what a WAV file can is
// closed, and the block opens the next.
void FileSeries::store(const Payload& block) {
  switch (current_->append(block.data(), block.size())) {
    case Recording::Appended::yes: return;
    case Recording::Appended::failed: failed(current_->failure()); return;
    case Recording::Appended::full: break;
  }
  wait_for_room();
  close_current();
  open_next();
  if (current_ && !paused_ && current_->append(block.data(), block.size()) != Recording::Appended::yes) {
    failed(current_->failure());
  }
}

WaitClock::time_point FileSeries::next_due() const {
  if (paused_) return paused_->room_again ? WaitClock::time_point::max() : paused_->next_look;
  return current_ && current_->data_bytes() != claimed_ ? checkpoint_.next() : WaitClock::time_point::max();
}

void FileSeries::tick() {
  take_news();
  if (failed_) return;
  if (paused_) {
    // The file that ran out of room, once the worker can take it.
    if (current_ && disk_.has_room()) hand_over();
    if (!paused_->room_again && WaitClock::now() >= paused_->next_look) look_for_room();
    return;
  }
  if (switch_asked_ && current_ && disk_.has_room()) close_current();
  checkpoint_if_due();
}

bool FileSeries::board_lost() {
  if (!current_ || paused_ || failed_) return !failed_;
  if (split_) {
    if (disk_.has_room()) {
      close_current();
    } else {
      switch_asked_ = true;
      put_on_disk();
    }
    return !failed_;
  }
  return put_on_disk();
}

void FileSeries::next_file() {
  if (!names_.timed() || !current_ || paused_ || failed_) return;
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
  return !failed_ && all_saved_;
}

// Whether the split falls at `now`. A clock set back (by NTP, or a clock
// without a battery set right) puts the next split where the new time says.
bool FileSeries::split_due_at(std::time_t now) {
  if (now < split_from_) {
    next_split_ = next_split(now, *split_);
    split_from_ = now;
  }
  return now >= next_split_;
}

// A new file, named for `start`, with its first checkpoint at its first
// block. It ends a pause.
Status FileSeries::begin(std::time_t start) {
  if (Status made = create_file(start); !made.ok()) return made;
  if (paused_) {
    say("Recording resumed: %llu bytes of audio were not recorded\n",
        static_cast<unsigned long long>(paused_->dropped_bytes));
    paused_.reset();
  }
  if (announce_ || files_begun_ > 0) say("Recording into %s\n", current_->path().c_str());
  ++files_begun_;
  if (split_) {
    next_split_ = next_split(start, *split_);
    split_from_ = start;
  }
  checkpoint_ = Every(sync_interval_, Every::due_at_once);
  claimed_ = 0;
  return {};
}

// The file itself, under the first free name: a name another recorder
// takes first is passed over too.
Status FileSeries::create_file(std::time_t start) {
  std::string base;
  if (Status expanded = names_.expand(start, base); !expanded.ok()) return expanded;
  // Room for it, when the disk is to be kept from filling.
  retention_.look_again();
  retention_.enforce(folder_of(base), 0);
  Keeping keeping;
  keeping.write_buffer = kWriteBuffer;
  if (names_.timed()) {
    keeping.in_progress = true;
    keeping.dated = start;
  }
  if (split_) keeping.expected_seconds = static_cast<std::uint32_t>(split_->count());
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
  if (!flushed.ok()) failed(flushed);
}

void FileSeries::hand_over() {
  switch_asked_ = false;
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
  if (!current_ || current_->data_bytes() == claimed_ || !checkpoint_.due()) return !failed_;
  return put_on_disk();
}

// What the current file holds, to the disk now.
bool FileSeries::put_on_disk() {
  if (const Status flushed = current_->flush(); !flushed.ok()) {
    failed(flushed);
    return !failed_;
  }
  claimed_ = current_->data_bytes();
  disk_.checkpoint(*current_, claimed_);
  retention_.enforce(folder_, claimed_);
  return true;
}

// A failure of the file being written (or of the next one's making): a
// recording by time pauses when the disk is full, any other ends. The file
// is finished with what reached it, now or once the worker has room.
void FileSeries::failed(const Status& why) {
  if (names_.timed() && why.out_of_space()) {
    if (!paused_) {
      say("Recording paused: %s\n", why.message().c_str());
      paused_ = Pause{0, false, WaitClock::now() + kLookForRoom};
    }
  } else {
    ::report(why);
    failed_ = true;
  }
  if (current_ && disk_.has_room()) hand_over();
}

void FileSeries::take_news() {
  while (const std::optional<Finished> finished = disk_.take_finished()) report(*finished);
  if (!current_) return;
  if (const std::optional<Status> failure = disk_.take_checkpoint_failure(*current_)) failed(*failure);
}

void FileSeries::report(const Finished& finished) {
  // The audio a file lost when the disk ran out of room is audio not recorded.
  if (paused_) paused_->dropped_bytes += finished.lost_bytes;
  if (!finished.status.ok()) {
    ::report(finished.status);
    all_saved_ = false;
  } else if (!finished.removed) {
    say("Saved %s with %u bytes of audio\n", finished.path.c_str(), static_cast<unsigned>(finished.data_bytes));
    retention_.finished(finished.path);
  }
}

// Whether the disk of the files has room again for the recorder.
void FileSeries::look_for_room() {
  retention_.enforce(folder_, 0);
  const auto disk = disk_space(folder_);
  paused_->room_again = disk && disk->room >= kRoomToResume;
  paused_->next_look = WaitClock::now() + kLookForRoom;
}
