// A recording by time on a disk that filled (or a quota that was reached):
// instead of ending, it pauses. The board is read on and its blocks are
// counted and dropped; the disk is looked at every second, and once it has
// room again for about sixteen seconds of audio the next block begins the
// next file. Less room than that leaves the recording paused, so that a
// disk on the edge of full does not pause and resume with every file.
//
//   Recording paused: fwrite: No space left on device
//   Recording resumed: 1234944 bytes of audio were not recorded
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "recording_counters.h"
#include "status.h"
#include "waiter.h"

class DiskPause {
 public:
  // `counts` (whether paused, the audio not recorded) must outlive the pause.
  explicit DiskPause(RecordingCounters& counts) : counts_(counts) {}

  // The room the disk must have again for the recording to go on.
  static constexpr std::uint64_t kRoomToResume = 1 << 20;

  bool paused() const { return paused_; }
  // The disk is full (`why`): pauses, saying so, unless paused already.
  void begin(const Status& why);
  // Audio that was not recorded meanwhile.
  void dropped(std::uint64_t bytes) {
    dropped_ += bytes;
    counts_.paused_dropped_bytes += bytes;
  }

  // When the disk is next to be looked at (max() once it has room).
  WaitClock::time_point next_look() const;
  bool look_due() const { return paused_ && !room_again_ && WaitClock::now() >= next_look_; }
  // Looks whether the file system of `folder` has room to resume.
  void look(const std::string& folder);
  // Whether the last look found room: the next block may begin a file.
  bool room_again() const { return paused_ && room_again_; }
  // The next file could not be made for lack of room after all (a quota,
  // or another writer was quicker): looks again later.
  void still_full();

  // A file began: the recording goes on, saying how much it missed.
  void end();

 private:
  bool paused_ = false;
  bool room_again_ = false;
  std::uint64_t dropped_ = 0;  // the audio not recorded while paused
  WaitClock::time_point next_look_;
  RecordingCounters& counts_;
};
