// The stop request of blockrec: SIGINT, SIGTERM and SIGHUP all end the
// recording in order (header written, byte count reported) instead of killing
// the process with a file that lacks its last second. So does SIGPIPE, which
// comes when stderr is a pipe whose reader has gone (`blockrec 2>&1 | tee
// log` after tee ended): the messages have no one to reach, but the
// recording is finished all the same.
#pragma once

#include <signal.h>

// Raised by on_sigint; never lowered.
extern volatile sig_atomic_t stop_flag;
// Raised by on_sigusr1: the next file is asked for; lowered by whoever
// starts it.
extern volatile sig_atomic_t next_file_flag;

// The handler of every stop signal, SIGINT's and the others': it raises
// stop_flag and does nothing else.
extern "C" void on_sigint(int sig);
// The handler of SIGUSR1: it raises next_file_flag.
extern "C" void on_sigusr1(int sig);

// Installs on_sigint for SIGINT, and for SIGTERM, SIGHUP and SIGPIPE unless
// they were ignored at start (so that `nohup blockrec` keeps running when its
// terminal closes), and on_sigusr1 for SIGUSR1 when the files' names can
// differ (`next_file`; otherwise SIGUSR1 is ignored), and blocks them: they
// reach the program only where it waits, let in by the wait's mask
// (waiter.h), so none can land between a look at a flag and a wait. Returns
// that mask: the one the program started with, less these signals.
sigset_t install_stop_handlers(bool next_file);
