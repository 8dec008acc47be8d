// The WAV container of the recordings: a canonical 44-byte RIFF/WAVE header
// followed by the sample bytes. Every integer is unsigned little-endian.
//
//   offset  size  field        value
//        0     4  chunk id     "RIFF"
//        4     4  riff_size    data_bytes + 36
//        8     4  form type    "WAVE"
//       12     4  chunk id     "fmt "
//       16     4  fmt_size     16
//       20     2  audio_fmt    1 (PCM)
//       22     2  ch           2
//       24     4  sr           16000
//       28     4  byte_rate    64000
//       32     2  block_align  4
//       34     2  bits         16
//       36     4  chunk id     "data"
//       40     4  data_bytes   number of sample bytes that follow
//       44        sample data, as captured; no pad byte after an odd length
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t kWavHeaderSize = 44;

using WavHeader = std::array<std::uint8_t, kWavHeaderSize>;

// The header for `data_bytes` sample bytes.
WavHeader wav_header(std::uint32_t data_bytes);

// Seeks `f` to offset 0 and writes the header for `data_bytes` sample bytes,
// one write per field, leaving `f` at offset 44. Flushing is the caller's job.
// Returns false when the seek or a write failed (errno tells why).
bool write_wav_header(std::FILE* f, std::uint32_t data_bytes);

// Whether `more` sample bytes still fit after `data_bytes`: both size fields
// are 32-bit, so riff_size (data_bytes + 36) may not pass 4,294,967,295.
constexpr bool wav_has_room(std::uint32_t data_bytes, std::size_t more) {
  return std::uint64_t{data_bytes} + more + 36 <= UINT32_MAX;
}
