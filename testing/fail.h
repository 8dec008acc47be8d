// The one way the support code gives up: a failed system call it cannot do
// without throws, with errno and the call's name.
#pragma once

#include <cerrno>
#include <system_error>

[[noreturn]] inline void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}
