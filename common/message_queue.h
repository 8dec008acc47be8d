// The messages waiting for stderr to take them (console.h), oldest first: a
// ring of fixed size, so that queuing a message never allocates. A message
// goes in whole or not at all, and comes out in order, also where it wraps
// round the ring's end.
//
// When stderr takes nothing for long (a terminal held with Ctrl-S, a pipe
// nobody reads) the ring fills, and later messages are dropped, but never
// without a word: they are counted, and the newest of them is kept aside.
// Once the ring has room again, a line says how many were dropped, and the
// newest one follows it; at the end of a run, room is kept for those two
// whatever happens, so the last line of a run (its Saved line, its failure)
// is never among the lost.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

template <std::size_t Size, std::size_t Longest = 8192>
class MessageQueue {
 public:
  static constexpr std::size_t kNotice = 96;  // room for the dropped-lines line

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Messages dropped and not yet told of.
  unsigned long long dropped() const { return dropped_; }
  // Messages dropped since the queue began, told of or not.
  unsigned long long dropped_total() const { return dropped_total_; }

  // Appends all of `text`, or nothing when it does not fit.
  bool push(const char* text, std::size_t n) {
    if (n > Size - size_) return false;
    for (std::size_t i = 0; i < n; ++i) ring_[(head_ + size_ + i) % Size] = text[i];
    size_ += n;
    return true;
  }

  // Appends a message of at most Longest bytes, after the word on any
  // dropped before it; when the ring has no room but what is kept for the
  // end, the message is counted as dropped instead, and kept aside as the
  // newest dropped.
  void push_message(const char* text, std::size_t n) {
    n = std::min(n, Longest);
    tell_dropped(kEndRoom);
    if (dropped_ == 0 && n <= Size - size_ - std::min(Size - size_, kEndRoom)) {
      push(text, n);
      return;
    }
    ++dropped_;
    ++dropped_total_;
    std::memcpy(newest_dropped_, text, n);
    newest_size_ = n;
  }

  // Once stderr has taken more: the word on what was dropped, if there is
  // room for it now.
  void catch_up() { tell_dropped(kEndRoom); }
  // At the end of a run: the word on what was dropped, and the newest
  // dropped message, in the room kept for them.
  void push_last_word() { tell_dropped(0); }

  // The oldest bytes that lie in one piece: up to the ring's end.
  const char* front() const { return ring_ + head_; }
  std::size_t front_size() const { return std::min(size_, Size - head_); }

  // Drops the oldest `n` bytes (at most front_size()).
  void pop(std::size_t n) {
    head_ = (head_ + n) % Size;
    size_ -= n;
  }
  void clear() { head_ = size_ = 0; }

 private:
  // Room that only the word on dropped messages may take.
  static constexpr std::size_t kEndRoom = Longest + kNotice;

  // When the ring has room for them beside `keep`: the line that says how
  // many were dropped, then the newest of them.
  void tell_dropped(std::size_t keep) {
    if (dropped_ == 0) return;
    char notice[kNotice];
    const unsigned long long lost = dropped_ - 1;
    const int length = lost == 1 ? std::snprintf(notice, sizeof notice,
                                                 "1 line was dropped here: standard error was not taking them\n")
                                 : std::snprintf(notice, sizeof notice,
                                                 "%llu lines were dropped here: standard error was not taking them\n", lost);
    const std::size_t notice_size = lost > 0 ? static_cast<std::size_t>(length) : 0;
    if (notice_size + newest_size_ + keep > Size - size_) return;
    push(notice, notice_size);
    push(newest_dropped_, newest_size_);
    dropped_ = 0;
    newest_size_ = 0;
  }

  char ring_[Size];
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  unsigned long long dropped_ = 0;
  unsigned long long dropped_total_ = 0;
  char newest_dropped_[Longest];
  std::size_t newest_size_ = 0;
};
