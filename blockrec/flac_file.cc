#include "flac_file.h"

#include <FLAC/metadata.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "disk_sync.h"
#include "wav_header.h"

namespace {

constexpr unsigned kRate = 16000;
constexpr unsigned kChannels = 2;
constexpr unsigned kBitsPerSample = 16;
constexpr unsigned kBytesPerFrame = kChannels * kBitsPerSample / 8;
constexpr unsigned kCompressionLevel = 5;
// Without a split a file's length is not known: an hour of seek points (6.5
// KB); past them readers seek by searching.
constexpr std::uint32_t kUnknownLengthSeconds = 3600;

}  // namespace

FlacRecording::~FlacRecording() { give_up_encoder(); }

void FlacRecording::give_up_encoder() {
  if (encoder_ != nullptr) FLAC__stream_encoder_delete(encoder_);
  encoder_ = nullptr;
  if (date_ != nullptr) FLAC__metadata_object_delete(date_);
  if (seek_table_ != nullptr) FLAC__metadata_object_delete(seek_table_);
  date_ = seek_table_ = nullptr;
}

FLAC__StreamEncoderWriteStatus FlacRecording::on_write(const FLAC__StreamEncoder*, const FLAC__byte bytes[],
                                                       size_t n, uint32_t samples, uint32_t, void* self) {
  auto* r = static_cast<FlacRecording*>(self);
  const std::uint64_t at = r->written_;
  if (!write_all_at(r->fd(), bytes, n, static_cast<off_t>(at))) {
    r->write_failure_ = Status::failed("write");
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  r->written_ += n;
  // A frame comes in one write; metadata (samples 0) is no frame.
  if (samples > 0) r->frame_written(at, samples);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// A frame of `samples` written whole at `at`: what a cut keeps, and the
// seek points it fills.
void FlacRecording::frame_written(std::uint64_t at, std::uint32_t samples) {
  if (whole_.samples == 0) first_frame_ = at;
  whole_.seek_table.frame_whole(whole_.samples, at - first_frame_, samples);
  whole_.end = written_;
  whole_.samples += samples;
}

// Only the finish seeks, back to the metadata that it rewrites to claim the
// frames: those are put on the disk first.
FLAC__StreamEncoderSeekStatus FlacRecording::on_seek(const FLAC__StreamEncoder*, FLAC__uint64 to, void* self) {
  auto* r = static_cast<FlacRecording*>(self);
  if (to < r->written_ && r->write_failure_.ok() && !sync_to_disk(r->fd())) {
    r->write_failure_ = Status::failed("fdatasync");
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  r->written_ = to;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus FlacRecording::on_tell(const FLAC__StreamEncoder*, FLAC__uint64* at, void* self) {
  *at = static_cast<FlacRecording*>(self)->written_;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// The start time, and seek points for the length the file may reach.
bool FlacRecording::metadata_ready() {
  seek_table_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  if (seek_table_ == nullptr) return false;
  const std::uint64_t longest = kWavDataLimit / kBytesPerFrame;  // samples per channel
  const std::uint32_t seconds = keeping().expected_seconds > 0 ? keeping().expected_seconds : kUnknownLengthSeconds;
  const std::uint64_t expected = std::min<std::uint64_t>(std::uint64_t{seconds} * kRate, longest);
  const std::size_t points = FlacSeekTable::points_for(expected);
  for (std::size_t k = 0; k < points; ++k) {
    if (!FLAC__metadata_object_seektable_template_append_point(seek_table_, FlacSeekTable::target(k))) return false;
  }
  whole_.seek_table = FlacSeekTable(points);
  if (!keeping().dated) return true;
  date_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  const StartText when = start_text(*keeping().dated);
  return date_ != nullptr &&
         FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "DATE", when.data()) &&
         FLAC__metadata_object_vorbiscomment_append_comment(date_, entry, false);
}

Status FlacRecording::begin() {
  encoder_ = FLAC__stream_encoder_new();
  if (encoder_ == nullptr || !metadata_ready()) return Status::failed("FLAC__stream_encoder_new", ENOMEM);
  FLAC__StreamMetadata* blocks[] = {date_, seek_table_};
  FLAC__StreamMetadata** first = date_ != nullptr ? blocks : blocks + 1;
  const auto count = static_cast<unsigned>(blocks + 2 - first);
  FLAC__stream_encoder_set_channels(encoder_, kChannels);
  FLAC__stream_encoder_set_bits_per_sample(encoder_, kBitsPerSample);
  FLAC__stream_encoder_set_sample_rate(encoder_, kRate);
  FLAC__stream_encoder_set_compression_level(encoder_, kCompressionLevel);
  FLAC__stream_encoder_set_metadata(encoder_, first, count);
  if (FLAC__stream_encoder_init_stream(encoder_, on_write, on_seek, on_tell, nullptr, this) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return write_failure_.ok() ? Status::told("the FLAC encoder could not begin the file") : write_failure_;
  }
  // The metadata is written: a file cut before its first frame keeps it,
  // and is a FLAC file of no audio.
  whole_.end = written_;
  return {};
}

// The block's 16-bit little-endian samples, read byte by byte (the host's
// order does not matter), widened for the encoder.
Status FlacRecording::write(const void* data, std::size_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t done = 0; done + kBytesPerFrame <= n;) {
    const std::size_t frames = std::min<std::size_t>((n - done) / kBytesPerFrame, std::size(samples_) / kChannels);
    for (std::size_t i = 0; i < frames * kChannels; ++i) {
      const std::uint8_t* s = bytes + done + i * 2;
      samples_[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(s[0] | s[1] << 8));
    }
    if (!FLAC__stream_encoder_process_interleaved(encoder_, samples_, static_cast<unsigned>(frames))) {
      return write_failure_.ok() ? Status::told("the FLAC encoder failed") : write_failure_;
    }
    done += frames * kBytesPerFrame;
  }
  return {};
}

// The frames are in the file as they are made; the samples short of one
// wait in the encoder for the next.
Status FlacRecording::flush_held() { return write_failure_; }

// The frames written so far, on the disk; nothing claims a length until the
// finish.
Status FlacRecording::put_on_disk(std::uint32_t) {
  if (!sync_to_disk(fd())) return Status::failed("fdatasync");
  return {};
}

Status FlacRecording::cut(std::size_t) {
  give_up_encoder();
  data_bytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole_.samples * kBytesPerFrame, data_bytes_));
  return {};
}

Status FlacRecording::end(bool after_cut) {
  if (after_cut) return claim_whole_frames(fd(), whole_);
  // The last frame, then (after the frames are on the disk) the metadata
  // that claims them, then that on the disk.
  const bool finished = FLAC__stream_encoder_finish(encoder_);
  if (!write_failure_.ok()) return write_failure_;
  if (!finished) return Status::told("the FLAC encoder could not finish the file");
  if (Status points = placehold_unfilled_seek_points(fd()); !points.ok()) return points;
  if (!sync_to_disk(fd())) return Status::failed("fdatasync");
  return {};
}
