#include "wav_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "disk_sync.h"
#include "path_parts.h"
#include "recording_file.h"
#include "wav_header.h"

static_assert(sizeof(off_t) >= 8, "a recording may pass 2 GiB: build with _FILE_OFFSET_BITS=64");

Status WavRecording::create(std::string path, WavKeeping keeping) {
  path_ = std::move(path);
  keeping_ = keeping;
  written_ = keeping_.in_progress ? path_ + ".part" : path_;
  OpenedFile opened =
      keeping_.in_progress ? create_new_file(written_.c_str()) : open_recording_file(written_.c_str());
  if (!opened.status.ok()) return opened.status;
  file_ = std::move(opened.file);
  if (keeping_.write_buffer > 0) {
    write_buffer_ = std::make_unique<char[]>(keeping_.write_buffer);
    setvbuf(file_.get(), write_buffer_.get(), _IOFBF, keeping_.write_buffer);
  }
  // The header for no audio yet, so that the file plays from the start, even
  // when the recorder is killed before its first checkpoint. A file that
  // cannot be positioned (a FIFO) can never get its header: stop here.
  std::FILE* f = file_.get();
  Status header;
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    header = Status::failed("fseek");
  } else if (!write_wav_header(f, 0)) {
    header = Status::failed("fwrite");
  } else if (std::fflush(f) != 0) {
    header = Status::failed("fflush");
  }
  if (!header.ok()) {
    // A file by time that never held a header is nobody's: it goes.
    if (keeping_.in_progress) unlink(written_.c_str());
    file_ = UniqueFile();
    return header;
  }
  // The folder, so that the first checkpoint (or the finish) puts the new
  // name on the disk too. A folder that cannot be opened (no read
  // permission) is not synced.
  folder_.reset(::open(folder_of(written_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return {};
}

Status WavRecording::fail(Status why) {
  if (failure_.ok()) failure_ = why;
  return why;
}

WavRecording::Appended WavRecording::append(const void* data, std::size_t n) {
  if (!failure_.ok()) return Appended::failed;
  if (!wav_has_room(data_bytes_, n)) return Appended::full;
  if (std::fwrite(data, 1, n, file_.get()) != n) {
    fail(Status::failed("fwrite"));
    return Appended::failed;
  }
  data_bytes_ += static_cast<std::uint32_t>(n);
  return Appended::yes;
}

Status WavRecording::flush() {
  if (!failure_.ok()) return failure_;
  if (std::fflush(file_.get()) != 0) return fail(Status::failed("fflush"));
  return {};
}

Status WavRecording::checkpoint(std::uint32_t data_bytes) {
  const int fd = fileno(file_.get());
  if (!sync_to_disk(fd)) return Status::failed("fdatasync");
  // The date chunk comes only with the finish: a header written now counts
  // the audio alone.
  const WavHeader header = wav_header(data_bytes);
  if (!write_all_at(fd, header.data(), header.size(), 0)) return Status::failed("pwrite");
  if (!folder_synced_ && folder_) {
    if (!sync_folder(folder_.get())) return Status::failed("fsync");
    folder_synced_ = true;
  }
  return {};
}

std::uint32_t WavRecording::trailer_size() const {
  return keeping_.dated ? static_cast<std::uint32_t>(kWavDateChunkSize) : 0;
}

// After a failed write the stream's buffer holds bytes that will never reach
// the file; drop them, see what the file really holds, and cut it to whole
// units so that the header can tell the truth.
Status WavRecording::keep_what_reached_file(std::size_t unit) {
  std::FILE* f = file_.get();
  __fpurge(f);
  clearerr(f);
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return Status::failed("fstat");
  constexpr auto header_size = static_cast<off_t>(kWavHeaderSize);
  const auto on_disk = static_cast<std::uint64_t>(std::max<off_t>(st.st_size - header_size, 0));
  const std::uint64_t whole = on_disk - on_disk % unit;
  data_bytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, data_bytes_));
  if (ftruncate(fileno(f), header_size + static_cast<off_t>(data_bytes_)) != 0) return Status::failed("ftruncate");
  return {};
}

// A file in progress left with no audio: removed, and the removal put on
// the disk.
Status WavRecording::remove_empty() {
  file_.close();
  if (unlink(written_.c_str()) != 0) return Status::failed("unlink");
  if (folder_ && !sync_folder(folder_.get())) return Status::failed("fsync");
  return {};
}

WavFinish WavRecording::finish(std::size_t unit) {
  WavFinish result;
  result.path = path_;
  auto stop = [&result](Status why) {
    result.status = std::move(why);
    return result;
  };
  std::FILE* f = file_.get();
  const int fd = fileno(f);

  // 1. The audio: the last flush, or after a failure what reached the file.
  if (failure_.ok() && std::fflush(f) != 0) fail(Status::failed("fflush"));
  const bool cut = !failure_.ok();
  if (cut) {
    const std::uint32_t appended = data_bytes_;
    if (Status kept = keep_what_reached_file(unit); !kept.ok()) return stop(kept);
    result.lost_bytes = appended - data_bytes_;
    if (data_bytes_ == 0 && keeping_.in_progress) {
      result.removed = true;
      return stop(remove_empty());
    }
  }
  // 2. The date after the audio; not after a failure, which may have been
  // the disk's lack of room.
  const std::uint32_t trailer = cut ? 0 : trailer_size();
  if (trailer > 0) {
    const WavDateChunk date = wav_date_chunk(*keeping_.dated);
    if (!write_all_at(fd, date.data(), date.size(), static_cast<off_t>(kWavHeaderSize + data_bytes_))) {
      return stop(Status::failed("pwrite"));
    }
  }
  // 3. The audio and the date on the disk, 4. the header that claims them,
  // 5. that header on the disk.
  if (!sync_to_disk(fd)) return stop(Status::failed("fdatasync"));
  const WavHeader header = wav_header(data_bytes_, trailer);
  if (!write_all_at(fd, header.data(), header.size(), 0)) return stop(Status::failed("pwrite"));
  if (!sync_to_disk(fd)) return stop(Status::failed("fdatasync"));
  result.data_bytes = data_bytes_;
  // The audio went into this file, whatever name it has now.
  if (!still_named(fd, written_.c_str())) return stop(Status::told(path_ + " was removed or replaced while recording"));
  if (file_.close() != 0) return stop(Status::failed("fclose"));
  // 6. Its name, never in the place of anything else's, 7. on the disk (a
  // plain file's name is there since its first checkpoint, but for one that
  // never had one: a recording of no audio).
  if (keeping_.in_progress) {
    if (Status named = rename_no_replace(written_.c_str(), path_.c_str()); !named.ok()) return stop(named);
  }
  if (folder_ && (keeping_.in_progress || !folder_synced_) && !sync_folder(folder_.get())) {
    return stop(Status::failed("fsync"));
  }
  return result;
}
