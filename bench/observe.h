// Watching the programs under measurement from outside, through /proc and
// the files they write.
#pragma once

#include <sys/types.h>

#include <string>

#include "process.h"

// CPU time (user + system, every thread) that process `pid` has used so far,
// in seconds, read from its CPU-time clock; negative when it cannot be read.
double cpu_seconds_of(pid_t pid);

// The process below `ancestor` that runs `program` (a wrapper's child, or
// its child's), waiting up to `timeout` for it to show up in /proc; -1 when
// none did.
pid_t descendant_running(pid_t ancestor, const std::string& program, milliseconds timeout);

// Waits until process `pid` sits in a read(2) of descriptor `fd` (from
// /proc/PID/syscall).
bool wait_until_reading(pid_t pid, int fd, milliseconds timeout);

// The whole content of file `path` ("" when it cannot be read).
std::string read_text(const std::string& path);
// Waits until file `path` holds `text` at least `count` times.
bool wait_for_text(const std::string& path, const std::string& text, milliseconds timeout,
                   int count = 1);
