#include "flac_repair.h"

#include <FLAC/stream_decoder.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "disk_sync.h"

namespace {

// What the decoder found so far, frame by frame.
struct Reading {
  std::uint32_t step_samples = 0;  // in the frame just decoded
  bool damaged = false;            // the decoder met something that is no whole frame
};

FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const[], void* reading) {
  static_cast<Reading*>(reading)->step_samples += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* reading) {
  static_cast<Reading*>(reading)->damaged = true;
}

bool read_all_at(int fd, std::uint8_t* bytes, std::size_t n, off_t at) {
  return pread(fd, bytes, n, at) == static_cast<ssize_t>(n);
}

constexpr std::size_t kStreamInfoSize = 34;

// STREAMINFO `info` made to say `samples` per channel, of audio whose MD5 is
// not known.
void claim_samples(std::array<std::uint8_t, kStreamInfoSize>& info, std::uint64_t samples) {
  // Bytes 10-17 hold 20 bits of rate, 3 of channels, 5 of bits per sample
  // and the 36 of the total, big-endian.
  std::uint64_t packed = 0;
  for (std::size_t i = 10; i < 18; ++i) packed = packed << 8 | info[i];
  constexpr std::uint64_t kTotalBits = (std::uint64_t{1} << 36) - 1;
  packed = (packed & ~kTotalBits) | (samples & kTotalBits);
  for (std::size_t i = 18; i-- > 10;) {
    info[i] = static_cast<std::uint8_t>(packed);
    packed >>= 8;
  }
  std::memset(info.data() + 18, 0, 16);  // the MD5: unknown
}

// Calls `on_block(type, offset, length)` for each metadata block of the FLAC
// file `fd`, at the offset of its data.
template <class OnBlock>
Status walk_metadata(int fd, OnBlock&& on_block) {
  std::uint8_t magic[4];
  if (!read_all_at(fd, magic, sizeof magic, 0) || std::memcmp(magic, "fLaC", 4) != 0) {
    return Status::told("not a FLAC file");
  }
  for (off_t at = 4;;) {
    std::uint8_t header[4];
    if (!read_all_at(fd, header, sizeof header, at)) return Status::failed("pread");
    const bool last = (header[0] & 0x80) != 0;
    const int type = header[0] & 0x7f;
    const std::size_t length = std::size_t{header[1]} << 16 | std::size_t{header[2]} << 8 | header[3];
    const off_t data = at + 4;
    if (Status done = on_block(type, data, length); !done.ok()) return done;
    if (last) return {};
    at = data + static_cast<off_t>(length);
  }
}

constexpr int kStreamInfo = 0;
constexpr int kSeekTable = 3;

// Where the frames of the FLAC file `fd` begin, after its metadata, and how
// many points its seek table has; none of either when the metadata is not
// whole.
struct Layout {
  std::uint64_t first_frame = 0;
  std::size_t seek_points = 0;
};
Layout layout_of(int fd) {
  Layout layout;
  const Status walked = walk_metadata(fd, [&layout](int type, off_t data, std::size_t length) -> Status {
    if (type == kSeekTable) layout.seek_points = length / kSeekPointSize;
    layout.first_frame = static_cast<std::uint64_t>(data) + length;
    return {};
  });
  return walked.ok() ? layout : Layout{};
}

// The seek table at `table`, of `length` bytes, made to hold `points`.
Status write_seek_table(int fd, off_t table, std::size_t length, const FlacSeekTable& points) {
  std::vector<std::uint8_t> bytes(length - length % kSeekPointSize);
  points.encode(bytes.data(), bytes.size());
  if (!write_all_at(fd, bytes.data(), bytes.size(), table)) return Status::failed("pwrite");
  return {};
}

// Makes the seek points for which `unfilled(point)` holds placeholders.
template <class Unfilled>
Status placehold(int fd, off_t table, std::size_t length, Unfilled&& unfilled) {
  std::uint8_t placeholder[kSeekPointSize] = {};
  std::memset(placeholder, 0xff, 8);
  for (std::size_t p = 0; p + kSeekPointSize <= length; p += kSeekPointSize) {
    std::uint8_t point[kSeekPointSize];
    const off_t at = table + static_cast<off_t>(p);
    if (!read_all_at(fd, point, sizeof point, at)) return Status::failed("pread");
    if (!unfilled(point)) continue;
    if (!write_all_at(fd, placeholder, sizeof placeholder, at)) return Status::failed("pwrite");
  }
  return {};
}

}  // namespace

Status find_whole_frames(int fd, FlacWhole& whole) {
  whole = FlacWhole{};
  const Layout layout = layout_of(fd);
  if (layout.first_frame == 0) return {};
  whole.seek_table = FlacSeekTable(layout.seek_points);
  const int own = dup(fd);
  if (own < 0) return Status::failed("dup");
  std::FILE* file = fdopen(own, "rb");
  if (file == nullptr) {
    close(own);
    return Status::failed("fdopen");
  }
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr) {
    std::fclose(file);
    return Status::told("the FLAC decoder could not be made");
  }
  Reading reading;
  // The decoder owns `file` from here on, and closes it.
  if (FLAC__stream_decoder_init_FILE(decoder, file, on_frame, nullptr, on_error, &reading) !=
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(decoder);
    return Status::told("the FLAC decoder could not read the file");
  }
  for (;;) {
    reading.step_samples = 0;
    if (!FLAC__stream_decoder_process_single(decoder) || reading.damaged) break;
    if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    if (reading.step_samples == 0) continue;  // a metadata block
    FLAC__uint64 position = 0;
    if (!FLAC__stream_decoder_get_decode_position(decoder, &position)) break;
    // The frames follow one another from the first on.
    const std::uint64_t begins = whole.samples == 0 ? layout.first_frame : whole.end;
    whole.seek_table.frame_whole(whole.samples, begins - layout.first_frame, reading.step_samples);
    whole.end = position;
    whole.samples += reading.step_samples;
  }
  FLAC__stream_decoder_delete(decoder);
  return {};
}

Status claim_whole_frames(int fd, const FlacWhole& whole) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Status::failed("fstat");
  if (static_cast<std::uint64_t>(st.st_size) > whole.end && ftruncate(fd, static_cast<off_t>(whole.end)) != 0) {
    return Status::failed("ftruncate");
  }
  // The frames on the disk, then what claims them.
  if (!sync_to_disk(fd)) return Status::failed("fdatasync");
  Status claimed = walk_metadata(fd, [&](int type, off_t data, std::size_t length) -> Status {
    if (type == kStreamInfo && length == kStreamInfoSize) {
      std::array<std::uint8_t, kStreamInfoSize> info{};
      if (!read_all_at(fd, info.data(), info.size(), data)) return Status::failed("pread");
      claim_samples(info, whole.samples);
      if (!write_all_at(fd, info.data(), info.size(), data)) return Status::failed("pwrite");
    } else if (type == kSeekTable) {
      return write_seek_table(fd, data, length, whole.seek_table);
    }
    return {};
  });
  if (!claimed.ok()) return claimed;
  if (!sync_to_disk(fd)) return Status::failed("fdatasync");
  return {};
}

Status placehold_unfilled_seek_points(int fd) {
  return walk_metadata(fd, [fd](int type, off_t data, std::size_t length) -> Status {
    if (type != kSeekTable) return {};
    // A point that no frame filled in says 0 samples in its frame.
    return placehold(fd, data, length, [](const std::uint8_t* point) { return point[16] == 0 && point[17] == 0; });
  });
}
