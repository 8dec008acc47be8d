// A FLAC recording (recording.h), through libFLAC's stream encoder writing
// straight to the recording's own descriptor: 16-bit stereo at 16000 Hz,
// compression level 5, a Vorbis comment DATE=<start> for files by time (as
// a WAV file carries ICRD), and a seek table with a point every 10 seconds
// of the file's expected length (its split, or an hour), which the encoder
// fills in at the finish (those past the end become placeholders).
//
// Frames go to the file as the encoder makes them (4096 samples, a quarter
// of a second, each): a checkpoint puts them on the disk, and a file left by
// a recorder killed or cut off from power decodes up to its last frame on
// the disk. Its STREAMINFO says the length is unknown until the finish, and
// flac_repair.h makes it whole at the next start (left_files.h). At the
// finish the encoder writes the last frame and then goes back to STREAMINFO
// and the seek table: the frames are put on the disk before it does (its
// seek back waits for them), and what it rewrote after.
//
// After a failed write the encoder is given up: the file is cut after its
// last whole frame (after its metadata, when the failure came before the
// first frame), and its metadata made to say so (flac_repair.h), its seek
// points filled from the frames written whole (flac_seek_table.h).
#pragma once

#include <FLAC/stream_encoder.h>

#include <cstdint>

#include "flac_repair.h"
#include "recording.h"

class FlacRecording final : public Recording {
 public:
  FlacRecording() = default;
  ~FlacRecording() override;

  std::uint64_t file_bytes() const override { return written_; }

 private:
  Status begin() override;
  Status write(const void* data, std::size_t n) override;
  Status flush_held() override;
  Status put_on_disk(std::uint32_t data_bytes) override;
  Status cut(std::size_t unit) override;
  Status end(bool after_cut) override;

  static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t n,
                                                 uint32_t samples, uint32_t frame, void* self);
  static FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 to, void* self);
  static FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* at, void* self);
  bool metadata_ready();
  void frame_written(std::uint64_t at, std::uint32_t samples);
  void give_up_encoder();

  FLAC__StreamEncoder* encoder_ = nullptr;
  FLAC__StreamMetadata* date_ = nullptr;       // the Vorbis comment; the encoder's until it is done
  FLAC__StreamMetadata* seek_table_ = nullptr;
  std::uint64_t written_ = 0;       // the file's size, as the encoder has written it
  std::uint64_t first_frame_ = 0;   // where the frames begin, after the metadata
  FlacWhole whole_;                 // the frames written whole, and the seek points they fill
  Status write_failure_;            // what a write of the encoder's met
  // One block's samples, widened for the encoder: no allocation per block.
  FLAC__int32 samples_[1024] = {};
};
