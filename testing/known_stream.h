// The one source of test audio: the byte streams that the tests' simulated
// boards, the benchmark's and the system test's board send, made so that the
// receiving side can check every byte it got. Header-only, so that the system
// test's board, built on its own for each guest, takes it too.
//
// Block n carries a payload that depends on n alone:
//
//   offset  size  content
//        0     4  n, 7 bits a byte, low group first (so n < 2^28)
//        4   508  pseudo-random bytes seeded with n
//
// No payload byte is ever 0xCD, so no part of a payload can pass for a sync
// word, and a payload found in an output names the block it came from.
//
// Noise (bytes before the first block) and the near-miss fragments put
// between blocks hold no whole sync word either: a receiver that searches
// one byte at a time skips them and still finds every block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "block_framing.h"

namespace known {

constexpr std::uint32_t kMaxBlocks = 1u << 28;

inline std::uint32_t next_random(std::uint32_t& state) {
  // xorshift32: any non-zero state, period 2^32 - 1.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

inline Payload payload_of(std::uint32_t n) {
  Payload p{};
  for (std::size_t i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((n >> (7 * i)) & 0x7F);
  std::uint32_t state = n * 2654435761u + 0x9E3779B9u;
  if (state == 0) state = 1;
  for (std::size_t i = 4; i < p.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(next_random(state) >> 24);
    if (byte == kSyncFirstByte) byte = 0xCC;
    p[i] = byte;
  }
  return p;
}

// The block number a payload names, if it is exactly the payload of that block.
inline std::optional<std::uint32_t> block_number(std::span<const std::uint8_t, kPayloadSize> p) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (p[i] > 0x7F) return std::nullopt;
    n |= std::uint32_t{p[i]} << (7 * i);
  }
  const Payload expected = payload_of(n);
  for (std::size_t i = 0; i < kPayloadSize; ++i) {
    if (p[i] != expected[i]) return std::nullopt;
  }
  return n;
}

inline std::array<std::uint8_t, kBlockSize> frame_of(std::uint32_t n) {
  std::array<std::uint8_t, kBlockSize> f{};
  f[0] = kSyncFirstByte;
  f[1] = kSyncSecondByte;
  const Payload p = payload_of(n);
  for (std::size_t i = 0; i < kPayloadSize; ++i) f[kSyncSize + i] = p[i];
  return f;
}

// `count` random bytes in which 0xCD is never followed by 0xAB.
inline std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = seed == 0 ? 1 : seed;
  for (std::size_t i = 0; i < count; ++i) {
    auto byte = static_cast<std::uint8_t>(next_random(state) >> 24);
    if (i > 0 && bytes[i - 1] == kSyncFirstByte && byte == kSyncSecondByte) byte = 0;
    bytes[i] = byte;
  }
  return bytes;
}

// Halves and look-alikes of the sync word; each, followed by a real block,
// still leaves that block's sync word the first whole one.
inline std::span<const std::uint8_t> near_miss(std::size_t i) {
  static constexpr std::uint8_t k0[] = {0xCD};
  static constexpr std::uint8_t k1[] = {0xAB};
  static constexpr std::uint8_t k2[] = {0xCD, 0xCD};
  static constexpr std::uint8_t k3[] = {0xCD, 0x00, 0xAB};
  static constexpr std::uint8_t k4[] = {0xAB, 0xCD};
  static constexpr std::span<const std::uint8_t> kAll[] = {k0, k1, k2, k3, k4};
  return kAll[i % std::size(kAll)];
}

}  // namespace known
