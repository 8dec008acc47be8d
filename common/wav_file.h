// A WAV recording (recording.h): a canonical 44-byte header (wav_header.h)
// written for no audio at the start, the sample bytes appended through a
// buffered stream, checkpoints that put the audio on the disk and then a
// header that claims it, and a finish that writes the date chunk after the
// audio (files by time), puts both on the disk, then the header that claims
// them, and puts that on the disk.
//
// After a failed write only what reached the file is kept, in whole units
// (a block for framed audio, a byte for raw capture): the file is cut after
// them and gets a header that claims exactly that much, and no date chunk
// (the failure may have been the disk's lack of room). So a full disk or a
// file size limit still leaves a file that players open.
#pragma once

#include "recording.h"

class WavRecording final : public Recording {
 public:
  std::uint64_t file_bytes() const override;

 private:
  Status begin() override;
  Status write(const void* data, std::size_t n) override;
  Status flush_held() override;
  Status put_on_disk(std::uint32_t data_bytes) override;
  Status cut(std::size_t unit) override;
  Status end(bool after_cut) override;
};
