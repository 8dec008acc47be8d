// The events an inotify descriptor holds, taken in one place: read without
// blocking until none is left, each handed on whole (an event's name, when
// it has one, follows it in the same read).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

// Calls `on_event(const inotify_event&)` for every event waiting on the
// non-blocking inotify descriptor `fd`.
template <class OnEvent>
void take_inotify_events(int fd, OnEvent&& on_event) {
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = read(fd, events, sizeof events);
    if (n <= 0) return;  // EAGAIN: all taken
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      on_event(*e);
    }
  }
}
