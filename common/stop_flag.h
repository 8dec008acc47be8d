// The stop request a program's signal handler raises. A receive or wait loop
// that is given one looks at it before every blocking call; a null flag means
// "run until killed".
#pragma once

#include <csignal>

using StopFlag = const volatile std::sig_atomic_t*;

inline bool stop_requested(StopFlag stop) { return stop != nullptr && *stop != 0; }
