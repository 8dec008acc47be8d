// The recording itself: every block the board sends, appended to the WAV
// recording, until a stop request or the WAV size limit; meanwhile the file
// is kept safe on the disk and the status line up to date.
//
// It owns the program's one wait (waiter.h), and is what that wait runs when
// the status line's redraw falls due while no block comes. It is also what
// the block stream tells of the board: when the line goes, what has been
// recorded is put on the disk at once (the wait for the board may be long,
// and the recorder may be killed or lose power meanwhile).
#pragma once

#include <signal.h>

#include "block_stream.h"
#include "every.h"
#include "status_line.h"
#include "unique_fd.h"
#include "waiter.h"
#include "wav_file.h"

class Recorder final : public StreamEvents, public Ticker {
 public:
  // `device` must stay valid while the recorder lives; `port` is its open
  // port, read first. Stop requests raise stop_flag and reach the program
  // only while it waits, with the signal mask `let_in`.
  Recorder(const char* device, UniqueFd port, WavRecording& wav, const sigset_t& let_in);

  // Records until a stop request or the size limit. Returns false when the
  // recording could not be written.
  bool run();

 private:
  bool line_lost() override;
  WaitClock::time_point next_tick() const override { return status_.next_redraw(); }
  void tick() override;

  WavRecording& wav_;
  Waiter wait_;
  BlockStream board_;
  StatusLine status_;
  Every checkpoint_;
};
