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
//
// A recording may end with one more chunk after the data, that says when it
// began, for tools that do not see file names (46 bytes; riff_size then
// counts them too):
//
//   offset  size  field        value
//        0     4  chunk id     "LIST"
//        4     4  size         38
//        8     4  list type    "INFO"
//       12     4  chunk id     "ICRD" (creation date)
//       16     4  size         26
//       20    26  date         "2026-12-21T14:00:00+01:00", NUL-terminated
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

constexpr std::size_t kWavHeaderSize = 44;

using WavHeader = std::array<std::uint8_t, kWavHeaderSize>;

constexpr std::size_t kWavDateChunkSize = 46;
using WavDateChunk = std::array<std::uint8_t, kWavDateChunkSize>;

// The header for `data_bytes` sample bytes, followed by `trailer` bytes of
// further chunks.
WavHeader wav_header(std::uint32_t data_bytes, std::uint32_t trailer = 0);

// When a recording began, as recordings carry it: the local time and its
// offset from UTC in ISO 8601, "2026-12-21T14:00:00+01:00" (25 characters,
// and a NUL).
using StartText = std::array<char, 26>;
StartText start_text(std::time_t start);

// The chunk that dates a recording begun at `start` (start_text()).
WavDateChunk wav_date_chunk(std::time_t start);

// Seeks `f` to offset 0 and writes the header for `data_bytes` sample bytes
// (and `trailer` bytes of chunks after them), leaving `f` at offset 44.
// Flushing is the caller's job. Returns false when the seek or the write
// failed (errno tells why).
bool write_wav_header(std::FILE* f, std::uint32_t data_bytes, std::uint32_t trailer = 0);

// The most sample bytes a recording takes: both size fields are 32-bit, so
// riff_size (data_bytes + 36, and the date chunk) may not pass 4,294,967,295.
// A test build lowers it (CAPTURE_WAV_DATA_LIMIT) to reach it in seconds.
#ifdef CAPTURE_WAV_DATA_LIMIT
inline constexpr std::uint64_t kWavDataLimit = CAPTURE_WAV_DATA_LIMIT;
#else
inline constexpr std::uint64_t kWavDataLimit = UINT32_MAX - 36 - kWavDateChunkSize;
#endif

// Whether `more` sample bytes still fit after `data_bytes`.
constexpr bool wav_has_room(std::uint32_t data_bytes, std::size_t more) {
  return std::uint64_t{data_bytes} + more <= kWavDataLimit;
}
