// How many descriptors a process has open, from /proc: a leak shows as a
// count that grows.
#pragma once

#include <sys/types.h>

// Of process `pid`; -1 when it cannot be read.
int open_descriptors(pid_t pid);
// Of this process.
int open_descriptors();
