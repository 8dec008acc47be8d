// The stop request of blockrec: SIGINT, SIGTERM and SIGHUP all end the
// recording in order (header written, byte count reported) instead of killing
// the process with a file that lacks its last second. So does SIGPIPE, which
// comes when stderr is a pipe whose reader has gone (`blockrec 2>&1 | tee
// log` after tee ended): the messages have no one to reach, but the
// recording is finished all the same.
#pragma once

#include <csignal>

// Raised by on_sigint; never lowered.
extern volatile std::sig_atomic_t stop_flag;

extern "C" void on_sigint(int sig);

// Installs on_sigint for SIGINT, and for SIGTERM, SIGHUP and SIGPIPE unless
// they were ignored at start (so that `nohup blockrec` keeps running when its
// terminal closes). The handlers do not restart interrupted calls: a read
// waiting on a silent board returns EINTR and the loop sees the flag at once;
// a read about to start finds end of file in its way (port_interrupt.h).
// Returns false, after a perror line, when that cannot be prepared.
bool install_stop_handlers();
