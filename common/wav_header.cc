#include "wav_header.h"

namespace {

bool put_id(std::FILE* f, const char (&id)[5]) { return std::fwrite(id, 1, 4, f) == 4; }

bool put_le16(std::FILE* f, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  return std::fwrite(b, 1, sizeof b, f) == sizeof b;
}

bool put_le32(std::FILE* f, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  return std::fwrite(b, 1, sizeof b, f) == sizeof b;
}

}  // namespace

bool write_wav_header(std::FILE* f, std::uint32_t data_bytes) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  bool ok = put_id(f, "RIFF");
  ok = put_le32(f, data_bytes + 36u) && ok;  // riff_size, modulo 2^32
  ok = put_id(f, "WAVE") && ok;
  ok = put_id(f, "fmt ") && ok;
  ok = put_le32(f, 16) && ok;     // fmt_size
  ok = put_le16(f, 1) && ok;      // audio_fmt: PCM
  ok = put_le16(f, 2) && ok;      // ch
  ok = put_le32(f, 16000) && ok;  // sr
  ok = put_le32(f, 64000) && ok;  // byte_rate
  ok = put_le16(f, 4) && ok;      // block_align
  ok = put_le16(f, 16) && ok;     // bits
  ok = put_id(f, "data") && ok;
  ok = put_le32(f, data_bytes) && ok;
  return ok;
}
