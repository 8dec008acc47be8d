#include "flac_seek_table.h"

#include <cstring>

namespace {

// `value` in `n` bytes at `at`, big-endian.
void put_be(std::uint8_t* at, std::uint64_t value, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) {
    at[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

// As the encoder does: every point whose target the frame holds takes it,
// and a point whose target fell before the first frame seen is passed over.
void FlacSeekTable::frame_whole(std::uint64_t first_sample, std::uint64_t offset, std::uint32_t samples) {
  const std::uint64_t last_sample = first_sample + samples - 1;
  for (; next_ < points_.size() && target(next_) <= last_sample; ++next_) {
    if (target(next_) >= first_sample) points_[next_] = {first_sample, offset, samples};
  }
}

void FlacSeekTable::encode(std::uint8_t* bytes, std::size_t length) const {
  std::size_t at = 0;
  for (const Point& point : points_) {
    if (point.samples == 0 || at + kSeekPointSize > length) continue;
    put_be(bytes + at, point.sample, 8);
    put_be(bytes + at + 8, point.offset, 8);
    put_be(bytes + at + 16, point.samples, 2);
    at += kSeekPointSize;
  }
  // The placeholders: a sample number of all ones, the rest zero.
  for (; at + kSeekPointSize <= length; at += kSeekPointSize) {
    std::memset(bytes + at, 0xff, 8);
    std::memset(bytes + at + 8, 0, kSeekPointSize - 8);
  }
}
