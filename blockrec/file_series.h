// The files of one recording: the one being written, when the next one
// begins, and the handing over of those closed to the disk worker
// (disk_worker.h), so that every block goes into exactly one file and none
// is lost or doubled at a switch.
//
// A new file begins with the block that
//   - is the first of the recording (timed naming; plain naming opens its
//     file at the start, before any block, as blockrec always did),
//   - comes once the wall clock has passed the next split (--split,
//     split_times.h; a clock set back or forward puts it where the new
//     time says),
//   - comes after the board was unplugged and plugged back (--split: each
//     file holds one unbroken stretch of audio; the file is closed when the
//     board goes, so that it is finished and named while the board is away),
//   - comes after a request for the next file (SIGUSR1, timed naming), or
//   - would not fit into the current file (the 4 GiB a WAV file can hold).
// A switch waits while the disk worker has its most closed files in hand:
// the current file goes on meanwhile. "Saved NAME with N bytes of audio"
// comes when a file is finished and on the disk, in the order the files
// were closed. "Recording into NAME" is said when a file begins, but for
// the one file of a recording made without options, which says only what
// it saved.
//
// Each file is put on the disk at its first block and then twice a second,
// and when the board goes away.
//
// A full disk (or quota) pauses a recording by time instead of ending it
// (disk_pause.h): the file is finished with the whole blocks that reached
// it, and the board is read on, its blocks counted and dropped, until the
// disk has room again. With plain naming a full disk ends the recording, as
// any other failure does. Retention (retention.h) keeps the disk from
// filling, when asked to.
//
// Before recording by time, what killed recorders of the pattern left is
// finished (left_files.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "block_framing.h"
#include "command_line.h"
#include "disk_worker.h"
#include "every.h"
#include "output_names.h"
#include "disk_pause.h"
#include "retention.h"
#include "split_schedule.h"
#include "status.h"
#include "waiter.h"
#include "recording.h"
#include "recording_counters.h"

class FileSeries {
 public:
  explicit FileSeries(const CommandLine& options);

  // Timed naming finishes what killed recorders left; plain naming opens its
  // file now (an existing file is replaced at once, and a stop before the
  // first block leaves a recording of no audio). False after a line on
  // stderr when the file cannot be made.
  bool open_at_start();

  // Appends `block`, just arrived, beginning a new file first when one is
  // due. False when the recording failed (a line on stderr said why).
  bool append(const Payload& block);

  // When work falls due while no block comes (WaitClock::time_point::max()
  // for none): the checkpoint of audio not yet on the disk, a look for room
  // on the disk while paused.
  WaitClock::time_point next_due() const;
  // Does what is due, and takes in what the disk worker has done: the
  // Saved lines, a failed checkpoint, room for a switch that waits.
  void tick();
  // Readable when the disk worker has news (disk_worker.h).
  int news_fd() const { return disk_.news_fd(); }
  // Whether the disk answers: no call of the disk worker's has waited for
  // `within` or longer.
  bool disk_answering(WaitClock::duration within) const { return disk_.answering_within(within); }

  // The board went away: what is recorded is put on the disk now, and with
  // --split the file is closed, the next one beginning when it is back.
  bool board_lost();
  // Closes the current file, when names can differ (timed naming); the next
  // one begins with the next block.
  void next_file();

  // Finishes the current file and waits for the others, reporting them all.
  // False when the recording failed or any file could not be finished.
  bool finish();

  // The current file (null between files), for the status line.
  const Recording* current() const { return current_.get(); }
  // Whether the files' names are worth showing: any option was given.
  bool names_shown() const { return announce_; }
  // Whether one file's name can differ from the next's (timed naming).
  bool names_differ() const { return names_.timed(); }
  // Why no file could take the names asked for (output_names.h).
  Status names_refused() const { return names_.check(); }
  // The folder above every file's (name_pattern.h).
  const std::string& names_top() const { return names_.pattern().top(); }
  const NamePattern& pattern() const { return names_.pattern(); }
  // Whether retention keeps the recordings of the pattern, and counts them
  // (counts().finished_files).
  bool kept_within_limits() const { return retention_.active(); }

  // What the files count, readable from any thread.
  RecordingCounters& counts() { return counts_; }

 private:
  bool switch_due();
  void open_next();
  void store(const Payload& block);
  Status begin(std::time_t start);
  Status create_file(std::time_t start);
  void close_current();
  void hand_over();
  void wait_for_room();
  bool checkpoint_if_due();
  bool checkpoint_now();
  void on_failure(const Status& why);
  void take_news();
  void report_finished(const Finished& finished);
  void look_for_room();

  RecordingCounters counts_;  // first: the parts below keep it
  OutputNames names_;
  SplitSchedule splits_;
  bool announce_;  // say "Recording into" for every file
  DiskWorker disk_;
  std::unique_ptr<Recording> current_;
  std::string folder_ = ".";  // the current (or last) file's, for a look for room
  bool switch_asked_ = false;  // SIGUSR1 or an unplug: the next file, once there is room
  int files_begun_ = 0;
  std::chrono::milliseconds sync_interval_;
  Every checkpoint_;
  Retention retention_;
  std::uint32_t claimed_ = 0;  // the audio the current file's last checkpoint asked for
  DiskPause pause_;
  bool ended_ = false;      // the recording has ended on a failure
  bool all_saved_ = true;   // every file was finished
};
