// The audio between the receive loop, which puts each block in as it
// arrives, and the sound server's processing thread, which takes it out a
// cycle at a time: one writer and one reader, no lock, no allocation. What
// does not fit is not put in: the writer never waits for the reader.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <std::size_t Capacity>
class SampleRing {
  static_assert((Capacity & (Capacity - 1)) == 0, "a power of two, so that positions wrap with a mask");

 public:
  // Writer: puts `n` bytes in; false, with nothing put in, when they do not
  // fit.
  bool put(const std::uint8_t* bytes, std::size_t n) {
    const std::uint64_t at = written_.load(std::memory_order_relaxed);
    if (at - read_.load(std::memory_order_acquire) + n > Capacity) return false;
    copy_in(at, bytes, n);
    written_.store(at + n, std::memory_order_release);
    return true;
  }

  // Reader: the bytes waiting.
  std::size_t filled() const {
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
  }
  // A third thread: about the bytes waiting (the reader's position read
  // first, so that the writer's is never behind it).
  std::size_t filled_as_seen() const {
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read);
  }
  // Reader: takes `n` bytes, n <= filled().
  void take(std::uint8_t* into, std::size_t n) {
    const std::uint64_t at = read_.load(std::memory_order_relaxed);
    const std::size_t from = static_cast<std::size_t>(at & (Capacity - 1));
    const std::size_t first = n < Capacity - from ? n : Capacity - from;
    std::memcpy(into, bytes_.data() + from, first);
    std::memcpy(into + first, bytes_.data(), n - first);
    read_.store(at + n, std::memory_order_release);
  }
  // Reader: drops `n` bytes, n <= filled().
  void skip(std::size_t n) { read_.store(read_.load(std::memory_order_relaxed) + n, std::memory_order_release); }

 private:
  void copy_in(std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
    const std::size_t to = static_cast<std::size_t>(at & (Capacity - 1));
    const std::size_t first = n < Capacity - to ? n : Capacity - to;
    std::memcpy(bytes_.data() + to, bytes, first);
    std::memcpy(bytes_.data(), bytes + first, n - first);
  }

  std::array<std::uint8_t, Capacity> bytes_{};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
};
