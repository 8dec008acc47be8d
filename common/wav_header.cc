#include "wav_header.h"

#include <cstring>

namespace {

// Fills the header field by field, in file order. Multi-byte values are put
// down a byte at a time, low byte first, so the layout is the same on any host.
class HeaderWriter {
 public:
  explicit HeaderWriter(WavHeader& out) : out_(out) {}
  void id(const char (&four)[5]) { put(four, 4); }
  void le16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    put(b, 2);
  }
  void le32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    put(b, 4);
  }

 private:
  void put(const void* bytes, std::size_t n) {
    std::memcpy(out_.data() + at_, bytes, n);
    at_ += n;
  }
  WavHeader& out_;
  std::size_t at_ = 0;
};

// Where each of the header's fields ends, in file order.
constexpr std::size_t kFieldEnds[] = {4, 8, 12, 16, 20, 22, 24, 28, 32, 34, 36, 40, 44};

}  // namespace

WavHeader wav_header(std::uint32_t data_bytes) {
  WavHeader header{};
  HeaderWriter w(header);
  w.id("RIFF");
  w.le32(data_bytes + 36u);  // riff_size, modulo 2^32
  w.id("WAVE");
  w.id("fmt ");
  w.le32(16);     // fmt_size
  w.le16(1);      // audio_fmt: PCM
  w.le16(2);      // ch
  w.le32(16000);  // sr
  w.le32(64000);  // byte_rate
  w.le16(4);      // block_align
  w.le16(16);     // bits
  w.id("data");
  w.le32(data_bytes);
  return header;
}

bool write_wav_header(std::FILE* f, std::uint32_t data_bytes) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  const WavHeader header = wav_header(data_bytes);
  std::size_t start = 0;
  for (std::size_t end : kFieldEnds) {
    if (std::fwrite(header.data() + start, 1, end - start, f) != end - start) return false;
    start = end;
  }
  return true;
}
