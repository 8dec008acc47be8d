// Finishes the files that a recording has closed, on a thread of its own.
//
// Finishing a file (its last flush, the date and the header, a sync of the
// data and one of the folder, the rename from NAME.part) can take hundreds
// of milliseconds on a slow SD card, far longer than the kernel holds the
// board's audio for a reader that does not read (64 ms). So at a file switch
// the receive loop only hands the closed file over, opens the next and reads
// on. The results come back to the loop's thread, which reports them (the
// "Saved" lines), in the order the files were handed over.
//
// The thread starts with the first file handed over, with every signal
// blocked, so that stop requests keep reaching the main thread and its wait.
// Should it not start, the file is finished where it is handed over.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wav_file.h"

class FileFinisher {
 public:
  FileFinisher() = default;
  // Finishes what is still handed over, and ends the thread.
  ~FileFinisher() { wait_all(); }
  FileFinisher(const FileFinisher&) = delete;
  FileFinisher& operator=(const FileFinisher&) = delete;

  void hand_over(std::unique_ptr<WavRecording> file);

  // The results of the files finished since the last call, oldest first.
  std::vector<WavFinish> take_finished();
  // Whether a file handed over has not been taken back yet.
  bool pending() const { return pending_ > 0; }

  // Waits until every file handed over is finished, and ends the thread.
  void wait_all();

 private:
  void run();

  std::thread thread_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::deque<std::unique_ptr<WavRecording>> waiting_;
  std::vector<WavFinish> finished_;
  bool quit_ = false;
  int pending_ = 0;  // handed over and not yet taken back; the owner's thread only
};
