// The messages waiting for stderr to take them (console.h), oldest first: a
// ring of fixed size, so that queuing a message never allocates. A message
// goes in whole or not at all, and comes out in order, also where it wraps
// round the ring's end.
#pragma once

#include <algorithm>
#include <cstddef>

template <std::size_t Size>
class MessageQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  // Appends all of `text`, or nothing when it does not fit.
  bool push(const char* text, std::size_t n) {
    if (n > Size - size_) return false;
    for (std::size_t i = 0; i < n; ++i) ring_[(head_ + size_ + i) % Size] = text[i];
    size_ += n;
    return true;
  }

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
  char ring_[Size];
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};
