// Wire format of the capture board's audio stream.
//
// The board sends audio blocks back to back, 514 bytes each:
//
//   offset  size  content
//        0     2  sync word 0xABCD, low byte first: 0xCD, then 0xAB
//        2   512  payload
//
// A block has no length field, no sequence number and no checksum; the sync
// word is the only thing that marks where a block starts. The payload is 128
// frames of 16-bit stereo PCM at 16000 Hz, 8 ms of sound, and is passed on
// untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::uint16_t kSyncWord = 0xABCD;
constexpr std::uint8_t kSyncFirstByte = kSyncWord & 0xFF;  // 0xCD
constexpr std::uint8_t kSyncSecondByte = kSyncWord >> 8;   // 0xAB
constexpr std::size_t kSyncSize = 2;
constexpr std::size_t kPayloadSize = 512;
constexpr std::size_t kBlockSize = kSyncSize + kPayloadSize;

using Payload = std::array<std::uint8_t, kPayloadSize>;
