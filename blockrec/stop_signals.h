// The stop request of blockrec: SIGINT, SIGTERM and SIGHUP all end the
// recording in order (header written, byte count reported) instead of killing
// the process with a headerless file.
#pragma once

#include <csignal>

// Raised by on_sigint; never lowered.
extern volatile std::sig_atomic_t stop_flag;

extern "C" void on_sigint(int sig);

// Installs on_sigint for SIGINT, and for SIGTERM and SIGHUP unless they were
// ignored at start (so that `nohup blockrec` keeps running when its terminal
// closes). The handlers do not restart interrupted calls: a read waiting on a
// silent board returns EINTR and the loop sees the flag at once.
void install_stop_handlers();
