// Descriptors 0, 1 and 2 before anything else is opened.
//
// A program started with one of them closed (`prog <&- 2>&-`, or by a daemon
// that closes them) would hand that number to the next descriptor it opens:
// the port, or capture.wav, which then receives every message written to
// stderr, in the middle of the audio. So each program first fills the closed
// ones with /dev/null.
//
//   fill_standard_descriptors(fds)
//     Opens /dev/null onto each of `fds` (among 0, 1, 2) that is closed.
//     Returns false, after perror("open") where stderr can take it, when
//     /dev/null cannot be opened.
//   descriptor_open(fd)
//     Whether `fd` is an open descriptor.
#pragma once

#include <initializer_list>

bool fill_standard_descriptors(std::initializer_list<int> fds);

bool descriptor_open(int fd);
