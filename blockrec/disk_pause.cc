#include "disk_pause.h"

#include "console.h"
#include "disk_space.h"

namespace {

constexpr auto kLookEvery = std::chrono::seconds(1);

}  // namespace

void DiskPause::begin(const Status& why) {
  if (paused_) return;
  say("Recording paused: %s\n", why.message().c_str());
  paused_ = true;
  counts_.paused.store(true, std::memory_order_relaxed);
  dropped_ = 0;
  still_full();
}

WaitClock::time_point DiskPause::next_look() const {
  return paused_ && !room_again_ ? next_look_ : WaitClock::time_point::max();
}

void DiskPause::look(const std::string& folder) {
  const auto disk = disk_space(folder);
  room_again_ = disk && disk->room >= kRoomToResume;
  next_look_ = WaitClock::now() + kLookEvery;
}

void DiskPause::still_full() {
  room_again_ = false;
  next_look_ = WaitClock::now() + kLookEvery;
}

void DiskPause::end() {
  if (!paused_) return;
  say("Recording resumed: %llu bytes of audio were not recorded\n", static_cast<unsigned long long>(dropped_));
  paused_ = false;
  counts_.paused.store(false, std::memory_order_relaxed);
}
