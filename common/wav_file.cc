#include "wav_file.h"

#include <stdio.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "disk_sync.h"
#include "wav_header.h"

// The header for no audio yet, so that the file plays from the start, even
// when the recorder is killed before its first checkpoint. A file that
// cannot be positioned (a FIFO) can never get its header: it fails here.
Status WavRecording::begin() {
  std::FILE* f = stream();
  if (std::fseek(f, 0, SEEK_SET) != 0) return Status::failed("fseek");
  if (!write_wav_header(f, 0)) return Status::failed("fwrite");
  if (std::fflush(f) != 0) return Status::failed("fflush");
  return {};
}

std::uint64_t WavRecording::file_bytes() const { return kWavHeaderSize + std::uint64_t{data_bytes_}; }

Status WavRecording::write(const void* data, std::size_t n) {
  if (std::fwrite(data, 1, n, stream()) != n) return Status::failed("fwrite");
  return {};
}

Status WavRecording::flush_held() {
  if (std::fflush(stream()) != 0) return Status::failed("fflush");
  return {};
}

// The audio first, then a header that counts it alone: the date chunk
// comes only with the finish. The header reaches the disk with the next
// sync, so the header on the disk never claims bytes that are not.
Status WavRecording::put_on_disk(std::uint32_t data_bytes) {
  if (!sync_to_disk(fd())) return Status::failed("fdatasync");
  const WavHeader header = wav_header(data_bytes);
  if (!write_all_at(fd(), header.data(), header.size(), 0)) return Status::failed("pwrite");
  return {};
}

// After a failed write the stream's buffer holds bytes that will never reach
// the file; drop them, see what the file really holds, and cut it to whole
// units so that the header can tell the truth.
Status WavRecording::cut(std::size_t unit) {
  std::FILE* f = stream();
  __fpurge(f);
  clearerr(f);
  struct stat st {};
  if (fstat(fd(), &st) != 0) return Status::failed("fstat");
  constexpr auto header_size = static_cast<off_t>(kWavHeaderSize);
  const auto on_disk = static_cast<std::uint64_t>(std::max<off_t>(st.st_size - header_size, 0));
  const std::uint64_t whole = on_disk - on_disk % unit;
  data_bytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, data_bytes_));
  if (ftruncate(fd(), header_size + static_cast<off_t>(data_bytes_)) != 0) return Status::failed("ftruncate");
  return {};
}

Status WavRecording::end(bool after_cut) {
  // 2. The date after the audio; not after a failure, which may have been
  // the disk's lack of room.
  const std::uint32_t trailer = keeping().dated && !after_cut ? static_cast<std::uint32_t>(kWavDateChunkSize) : 0;
  if (trailer > 0) {
    const WavDateChunk date = wav_date_chunk(*keeping().dated);
    if (!write_all_at(fd(), date.data(), date.size(), static_cast<off_t>(kWavHeaderSize + data_bytes_))) {
      return Status::failed("pwrite");
    }
  }
  // 3. The audio and the date on the disk, 4. the header that claims them,
  // 5. that header on the disk.
  if (!sync_to_disk(fd())) return Status::failed("fdatasync");
  const WavHeader header = wav_header(data_bytes_, trailer);
  if (!write_all_at(fd(), header.data(), header.size(), 0)) return Status::failed("pwrite");
  if (!sync_to_disk(fd())) return Status::failed("fdatasync");
  return {};
}
