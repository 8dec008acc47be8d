// The recording itself: every block the board sends, appended to the WAV
// recording, until a stop request or the WAV size limit; meanwhile the file
// is kept safe on the disk and the status line up to date.
//
// It is also what the block stream tells of the board: when the line goes,
// what has been recorded is put on the disk at once (the wait for the board
// may be long, and the recorder may be killed or lose power meanwhile); when
// the redraw timer ends a wait, the status line gets its turn.
#pragma once

#include "block_stream.h"
#include "every.h"
#include "progress_line.h"
#include "unique_fd.h"
#include "wav_file.h"

class Recorder final : public StreamEvents {
 public:
  // `device` must stay valid while the recorder lives; `port` is its open
  // port, read first.
  Recorder(const char* device, UniqueFd port, WavRecording& wav);

  // Records until a stop request or the size limit. Returns false when the
  // recording could not be written.
  bool run();

 private:
  bool line_lost() override;
  void interrupted() override;

  WavRecording& wav_;
  BlockStream board_;
  ProgressLine progress_;
  Every checkpoint_;
};
