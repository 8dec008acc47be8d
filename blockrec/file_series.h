// The files of one recording: the one being written, when the next one
// begins, and the finishing of those closed (file_finisher.h), so that
// every block goes into exactly one file and none is lost or doubled at a
// switch.
//
// A new file begins with the block that
//   - is the first of the recording (timed naming; plain naming opens its
//     file at the start, before any block, as blockrec always did),
//   - comes once the wall clock has passed the next split (--split),
//   - comes after the board was unplugged and plugged back (--split: each
//     file holds one unbroken stretch of audio),
//   - comes after a request for the next file (SIGUSR1, timed naming), or
//   - would not fit into the current file (the 4 GiB a WAV file can hold).
// The file closed is handed to the finisher at once; its "Saved NAME with N
// bytes of audio" line comes when it is finished and on the disk. "Recording
// into NAME" is said when a file begins, but for the one file of a
// recording made without options, which says only what it saved.
//
// Each file is put on the disk at its first block and then twice a second,
// and when the board goes away (wav_file.h, disk_sync.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

#include "block_framing.h"
#include "command_line.h"
#include "every.h"
#include "file_finisher.h"
#include "output_names.h"
#include "waiter.h"
#include "wav_file.h"

class FileSeries {
 public:
  explicit FileSeries(const CommandLine& options);

  // Plain naming opens its file now (an existing file is replaced at once,
  // and a stop before the first block leaves a recording of no audio).
  // False after a line on stderr when it cannot be made.
  bool open_at_start();

  // Appends `block`, just arrived, beginning a new file first when one is
  // due. False when the recording failed (a line on stderr said why).
  bool append(const Payload& block);

  // When audio appended to the current file is next due to be put on the
  // disk (WaitClock::time_point::max() when there is none): the checkpoint
  // comes while the board is silent too.
  WaitClock::time_point next_checkpoint() const;
  // Puts the current file on the disk when that is due. False when that failed.
  bool checkpoint_if_due();

  // The board went away: what is recorded is put on the disk now, and with
  // --split the file is closed, the next one beginning when it is back.
  bool board_lost();
  // Closes the current file, when names can differ (timed naming); the next
  // one begins with the next block.
  void next_file();

  // Says "Saved ..." for the files finished since the last call.
  void report_finished();
  // Whether a closed file is still being finished (its line is still to come).
  bool finishing() const { return finisher_.pending(); }
  // Finishes the current file and waits for the others; reports them all.
  // False when any of them failed.
  bool finish();

  // The current file (null between files), for the status line.
  const WavRecording* current() const { return current_.get(); }
  // Whether the files' names are worth showing: any option was given.
  bool names_shown() const { return announce_; }
  // Whether one file's name can differ from the next's (timed naming).
  bool names_differ() const { return names_.timed(); }

 private:
  bool begin(std::time_t start);
  void close_current();
  void report(const WavFinish& finished);

  OutputNames names_;
  std::optional<std::chrono::seconds> split_;
  bool announce_;  // say "Recording into" for every file
  std::unique_ptr<WavRecording> current_;
  std::time_t next_split_ = 0;
  bool new_file_at_next_block_ = false;
  int files_begun_ = 0;
  Every checkpoint_;
  bool unsynced_ = false;  // audio appended since the last checkpoint
  FileFinisher finisher_;
  bool all_clean_ = true;
};
