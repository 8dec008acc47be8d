// The seek table of a FLAC recording (flac_file.h): a point every 10 seconds
// of the length the file may reach, laid out before its first frame and
// filled in as the frames come. Each point is 18 bytes, big-endian:
//
//   offset  size  field
//        0     8  sample number: the first sample of the frame that holds
//                 the point's target (all ones: a placeholder)
//        8     8  that frame's offset in bytes from the first frame
//       16     2  the samples in that frame
//
// Point k aims at sample k * 10 s. The encoder fills a point from the frame
// that holds its target, and at the finish the points that no frame reached
// become placeholders, after the others. A file whose encoder never finished
// it (flac_repair.h) has its points filled here the same way, from its whole
// frames, one by one as they are decoded or written: in the order of their
// samples, and no two alike (a frame holds less than 10 s, so never two
// targets). The table is sized once, for the file; no frame adds to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint64_t kSeekPointEvery = 10 * 16000;  // samples per channel
inline constexpr std::size_t kSeekPointSize = 18;

class FlacSeekTable {
 public:
  FlacSeekTable() = default;
  // A table of `points` points, none filled yet.
  explicit FlacSeekTable(std::size_t points) : points_(points) {}

  // How many points a file of at most `samples` samples (per channel) has.
  static std::size_t points_for(std::uint64_t samples) {
    return static_cast<std::size_t>((samples + kSeekPointEvery - 1) / kSeekPointEvery);
  }
  // The sample point `k` aims at.
  static std::uint64_t target(std::size_t k) { return k * kSeekPointEvery; }

  // The frame of `samples` samples from `first_sample` on, `offset` bytes
  // after the first frame, is whole; frames come in order.
  void frame_whole(std::uint64_t first_sample, std::uint64_t offset, std::uint32_t samples);

  std::size_t size() const { return points_.size(); }

  // The table as the file holds it, in `length` bytes: the points filled, in
  // order, then placeholders up to the end.
  void encode(std::uint8_t* bytes, std::size_t length) const;

 private:
  struct Point {
    std::uint64_t sample = 0;
    std::uint64_t offset = 0;
    std::uint32_t samples = 0;  // 0: not filled
  };
  std::vector<Point> points_;
  std::size_t next_ = 0;  // the first point whose target no frame has passed yet
};
