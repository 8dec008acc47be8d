// What a process holds, from /proc: its open descriptors, its threads and
// its resident memory. A leak shows as a count that grows. And the CPU time
// it has used: a process that spins while it should wait shows as time
// that grows.
#pragma once

#include <sys/types.h>

// The descriptors of process `pid`, and of this process; -1 when they
// cannot be read. (Each count has the same two entries more, so counts
// compare; open_descriptors(pid) - 2 is the number.)
int open_descriptors(pid_t pid);
int open_descriptors();

// The threads of process `pid`, and its resident memory in KiB; -1 when
// they cannot be read.
int threads_of(pid_t pid);
long resident_kib(pid_t pid);

// The CPU time process `pid` has used so far, user and system, of all its
// threads, in seconds; -1 when it cannot be read.
double cpu_seconds(pid_t pid);
