#include "recorder.h"

#include <utility>

#include "console.h"
#include "stop_signals.h"

Recorder::Recorder(const char* device, UniqueFd port, WavRecording& wav, const sigset_t& let_in)
    : wav_(wav),
      wait_(&stop_flag, let_in, this),
      board_(device, wait_, this),
      // At the first block, then twice a second: each checkpoint's header
      // reaches the disk with the next one's sync, so a recorder cut off
      // from power loses about the last second (on a fast disk), and one
      // killed outright half that.
      checkpoint_(std::chrono::milliseconds(500), Every::due_at_once) {
  board_.adopt(std::move(port));
}

bool Recorder::run() {
  Payload block;
  while (board_.next(block)) {
    switch (wav_.append(block.data(), block.size())) {
      case WavRecording::Appended::yes: break;
      case WavRecording::Appended::full:
        say("WAV size limit reached, recording stopped\n");
        return true;
      case WavRecording::Appended::failed: return false;
    }
    if (checkpoint_.due() && !wav_.checkpoint()) return false;
    status_.block_arrived(block);
    // While blocks come the wait seldom has to wake for a redraw.
    if (status_.next_redraw() <= StatusLine::Clock::now()) tick();
  }
  return !wav_.failed();
}

bool Recorder::line_lost() {
  status_.board_lost();
  return wav_.checkpoint();
}

void Recorder::tick() { status_.redraw(board_, wav_.data_bytes()); }
