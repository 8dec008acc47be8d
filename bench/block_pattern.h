// The audio the benchmark's boards send, and the check of what comes out.
//
// Block i carries the payload that names it (known_stream.h, the one source
// of test audio), so that every block differs from every other: a dropped,
// repeated, reordered or damaged block shows up at the first byte that
// differs. The sequence is the same for every board, so blockpipe, blockrec
// and cat are fed identical streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "block_framing.h"

// The payload of block `index`.
void payload_of(std::uint64_t index, std::uint8_t* out /* kPayloadSize */);
// Block `index` as it goes over the wire: the sync word, then its payload.
void frame_of(std::uint64_t index, std::uint8_t* out /* kBlockSize */);

// Compares a byte stream with the blocks 0, 1, 2, ... in order: whole framed
// blocks (what cat passes on) or payloads alone (what blockpipe and blockrec
// keep).
class StreamCheck {
 public:
  explicit StreamCheck(bool framed) : unit_(framed ? kBlockSize : kPayloadSize), framed_(framed) {}

  // Takes the next `n` bytes of the stream. Returns false from the first byte
  // that differs on.
  bool feed(const std::uint8_t* data, std::size_t n);

  std::uint64_t bytes() const { return bytes_; }
  std::size_t unit() const { return unit_; }
  bool ok() const { return ok_; }
  // "" while every byte matched; otherwise where the first difference is.
  std::string problem() const;

 private:
  void load(std::uint64_t index);

  std::size_t unit_;
  bool framed_;
  std::uint64_t bytes_ = 0;
  bool ok_ = true;
  std::uint64_t first_bad_ = 0;
  std::uint64_t loaded_ = UINT64_MAX;
  std::uint8_t expected_[kBlockSize] = {};
};
