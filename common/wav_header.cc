#include "wav_header.h"

#include <cstring>
#include <ctime>

namespace {

// Fills a chunk field by field, in file order. Multi-byte values are put
// down a byte at a time, low byte first, so the layout is the same on any host.
template <class Bytes>
class HeaderWriter {
 public:
  explicit HeaderWriter(Bytes& out) : out_(out) {}
  void bytes(const void* b, std::size_t n) { put(b, n); }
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
  Bytes& out_;
  std::size_t at_ = 0;
};

}  // namespace

WavHeader wav_header(std::uint32_t data_bytes, std::uint32_t trailer) {
  WavHeader header{};
  HeaderWriter<WavHeader> w(header);
  w.id("RIFF");
  w.le32(data_bytes + 36u + trailer);  // riff_size, modulo 2^32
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

StartText start_text(std::time_t start) {
  // "2026-12-21T14:00:00+0100" from strftime, then the offset's colon.
  std::tm local{};
  localtime_r(&start, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  StartText date{};
  std::memcpy(date.data(), stamp, 22);
  date[22] = ':';
  std::memcpy(date.data() + 23, stamp + 22, 2);
  return date;
}

WavDateChunk wav_date_chunk(std::time_t start) {
  const StartText date = start_text(start);
  WavDateChunk chunk{};
  HeaderWriter<WavDateChunk> w(chunk);
  w.id("LIST");
  w.le32(kWavDateChunkSize - 8);
  w.id("INFO");
  w.id("ICRD");
  w.le32(static_cast<std::uint32_t>(date.size()));
  w.bytes(date.data(), date.size());
  return chunk;
}

bool write_wav_header(std::FILE* f, std::uint32_t data_bytes, std::uint32_t trailer) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  const WavHeader header = wav_header(data_bytes, trailer);
  return std::fwrite(header.data(), 1, header.size(), f) == header.size();
}
