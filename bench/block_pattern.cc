#include "block_pattern.h"

#include <algorithm>
#include <cstring>

#include "known_stream.h"

void payload_of(std::uint64_t index, std::uint8_t* out) {
  const Payload p = known::payload_of(static_cast<std::uint32_t>(index % known::kMaxBlocks));
  std::memcpy(out, p.data(), p.size());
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
