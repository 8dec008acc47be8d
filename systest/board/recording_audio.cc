/*
 * Turns a recording on disk into 16-bit little-endian stereo bytes with a verdict on how complete
 * they are. The first four bytes choose the path: FLAC goes through libFLAC, whose callbacks fill
 * the result through a shared Decoding, while a WAV's bytes are copied from behind a 44-byte
 * header. Damage or truncation still leaves the result readable, with whole false; failure is set
 * only when nothing could be read.
 */
#include "recording_audio.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

struct Decoding {
  RecordingAudio* out;
  bool damaged = false;
};

FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const channels[], void* decoding) {
  auto* d = static_cast<Decoding*>(decoding);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    d->damaged = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    for (unsigned c = 0; c < 2; ++c) {
      // The cast keeps the two's complement bits, so -2 becomes 0xFFFE and is stored as FE FF.
      const auto v = static_cast<std::uint16_t>(channels[c][i]);
      d->out->samples.push_back(static_cast<std::uint8_t>(v));
      d->out->samples.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* decoding) {
  if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
    static_cast<Decoding*>(decoding)->out->total_samples = block->data.stream_info.total_samples;
  }
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* decoding) {
  // libFLAC would resynchronise and carry on after an error; the flag ends the loop in read_flac
  // instead.
  static_cast<Decoding*>(decoding)->damaged = true;
}

RecordingAudio read_flac(const std::string& path) {
  RecordingAudio audio;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  // Off by default, and it can only be set before init.
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  Decoding decoding{&audio};
  if (FLAC__stream_decoder_init_file(decoder, path.c_str(), on_frame, on_metadata, on_error, &decoding) !=
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(decoder);
    audio.failure = "libFLAC cannot open it";
    return audio;
  }
  // Each call handles one metadata block or one frame.
  while (!decoding.damaged && FLAC__stream_decoder_process_single(decoder) &&
         FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM) {
  }
  // Read before finish(), which resets the decoder's state and settings.
  const bool to_the_end = FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
  // finish() says whether the MD5 matched, when the file has one.
  audio.md5_checked = FLAC__stream_decoder_get_md5_checking(decoder);
  const bool md5_right = FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  audio.readable = true;
  audio.whole = to_the_end && !decoding.damaged && md5_right;
  return audio;
}

}  // namespace

RecordingAudio read_recording(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "fLaC", 4) == 0) return read_flac(path);
  RecordingAudio audio;
  // A file that cannot be opened yields no bytes and ends here too.
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    audio.failure = "neither a WAV nor a FLAC file";
    return audio;
  }
  const std::uint32_t claimed = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<std::uint32_t>(bytes[43]) << 24;
  // With 64000 claimed and 1000 held, n is 1000, whole is false and total_samples is still 16000,
  // at four bytes per stereo sample.
  const std::size_t n = std::min<std::size_t>(claimed, bytes.size() - 44);
  audio.samples.assign(bytes.begin() + 44, bytes.begin() + 44 + static_cast<long>(n));
  audio.readable = true;
  audio.whole = n == claimed;
  audio.total_samples = claimed / 4;
  return audio;
}
