#include "block_pattern.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t kPatterns = 61;  // prime, so no period lines up with a buffer size

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

using Patterns = std::array<Payload, kPatterns>;

const Patterns& patterns() {
  static const Patterns table = [] {
    Patterns t{};
    std::uint64_t state = 20240611;
    for (Payload& p : t) {
      for (std::size_t i = 0; i < p.size(); i += 8) {
        const std::uint64_t v = splitmix64(state);
        for (std::size_t b = 0; b < 8; ++b) p[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

void payload_of(std::uint64_t index, std::uint8_t* out) {
  const Payload& p = patterns()[index % kPatterns];
  std::memcpy(out, p.data(), p.size());
  for (std::size_t b = 0; b < 8; ++b) out[b] = static_cast<std::uint8_t>(index >> (8 * b));
}

void frame_of(std::uint64_t index, std::uint8_t* out) {
  out[0] = kSyncFirstByte;
  out[1] = kSyncSecondByte;
  payload_of(index, out + kSyncSize);
}

void StreamCheck::load(std::uint64_t index) {
  if (loaded_ == index) return;
  if (framed_) {
    frame_of(index, expected_);
  } else {
    payload_of(index, expected_);
  }
  loaded_ = index;
}

bool StreamCheck::feed(const std::uint8_t* data, std::size_t n) {
  while (n > 0 && ok_) {
    const std::uint64_t index = bytes_ / unit_;
    const std::size_t at = static_cast<std::size_t>(bytes_ % unit_);
    const std::size_t take = std::min(n, unit_ - at);
    load(index);
    if (std::memcmp(data, expected_ + at, take) != 0) {
      std::size_t i = 0;
      while (data[i] == expected_[at + i]) ++i;
      ok_ = false;
      first_bad_ = bytes_ + i;
      return false;
    }
    bytes_ += take;
    data += take;
    n -= take;
  }
  return ok_;
}

std::string StreamCheck::problem() const {
  if (ok_) return "";
  return "byte " + std::to_string(first_bad_) + " (block " + std::to_string(first_bad_ / unit_) +
         ", offset " + std::to_string(first_bad_ % unit_) + ") differs from what was sent";
}
