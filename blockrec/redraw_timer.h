// The status line's clock: SIGALRM once a second, only while the line is
// drawn. Its handler only raises `redraw_due`; the signal also ends a wait
// for a silent or absent board (the handler does not restart calls), so the
// line keeps ticking when no block comes. The stream tries the interrupted
// read again, keeping the block it was gathering.
#pragma once

#include <csignal>

// Raised once a second by the timer; lowered by whoever redraws.
extern volatile std::sig_atomic_t redraw_due;

class RedrawTimer {
 public:
  // Starts the timer.
  RedrawTimer();
  // Stops it and puts SIGALRM back as it was.
  ~RedrawTimer();
  RedrawTimer(const RedrawTimer&) = delete;
  RedrawTimer& operator=(const RedrawTimer&) = delete;

 private:
  struct sigaction before_ {};
};
