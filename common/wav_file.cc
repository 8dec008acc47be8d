#include "wav_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console.h"
#include "disk_sync.h"
#include "path_parts.h"
#include "recording_file.h"
#include "wav_header.h"

static_assert(sizeof(off_t) >= 8, "a recording may pass 2 GiB: build with _FILE_OFFSET_BITS=64");


bool WavRecording::create(std::string path, WavKeeping keeping) {
  path_ = std::move(path);
  keeping_ = keeping;
  written_ = keeping_.in_progress ? path_ + ".part" : path_;
  file_ = open_recording_file(written_.c_str());
  if (!file_) return false;
  if (keeping_.write_buffer > 0) {
    write_buffer_ = std::make_unique<char[]>(keeping_.write_buffer);
    setvbuf(file_.get(), write_buffer_.get(), _IOFBF, keeping_.write_buffer);
  }
  // The header for no audio yet, so that the file plays from the start, even
  // when the recorder is killed before its first checkpoint. A file that
  // cannot be positioned (a FIFO) can never get its header: stop here.
  std::FILE* f = file_.get();
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    say_failed("fseek");
    return false;
  }
  if (!write_wav_header(f, 0)) {
    say_failed("fwrite");
    return false;
  }
  if (std::fflush(f) != 0) {
    say_failed("fflush");
    return false;
  }
  // The folder, so that the first checkpoint puts the new name on the disk
  // too. A folder that cannot be opened (no read permission) is not synced.
  folder_.reset(::open(folder_of(written_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return true;
}

WavRecording::Appended WavRecording::append(const void* data, std::size_t n) {
  if (failed_) return Appended::failed;
  if (!wav_has_room(data_bytes_, n)) return Appended::full;
  if (std::fwrite(data, 1, n, file_.get()) != n) {
    say_failed("fwrite");
    failed_ = true;
    return Appended::failed;
  }
  data_bytes_ += static_cast<std::uint32_t>(n);
  return Appended::yes;
}

bool WavRecording::checkpoint() {
  if (failed_) return false;
  if (const auto failure = sync_.failure()) return fail_on(*failure);
  if (std::fflush(file_.get()) != 0) {
    say_failed("fflush");
    failed_ = true;
    return false;
  }
  if (!sync_.started() && !sync_.start(fileno(file_.get()), folder_.get())) {
    say_failed("pthread_create");
    failed_ = true;
    return false;
  }
  sync_.request(data_bytes_);
  return true;
}

bool WavRecording::fail_on(const SyncFailure& failure) {
  errno = failure.error;
  say_failed(failure.call);
  failed_ = true;
  return false;
}

std::uint32_t WavRecording::trailer_size() const {
  return keeping_.dated ? static_cast<std::uint32_t>(kWavDateChunkSize) : 0;
}

namespace {

// Notes the first failure of a finish: the call's name and errno.
bool note_failure(WavFinish& result, const char* call) {
  if (!result.failure) result.failure = SyncFailure{call, errno};
  return false;
}

}  // namespace

// After a failed write the stream's buffer holds bytes that will never reach
// the file; drop them, see what the file really holds, and cut it to whole
// units so that the header can tell the truth.
bool WavRecording::keep_what_reached_file(std::size_t unit, WavFinish& result) {
  std::FILE* f = file_.get();
  __fpurge(f);
  clearerr(f);
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return note_failure(result, "fstat");
  constexpr auto header_size = static_cast<off_t>(kWavHeaderSize);
  const auto on_disk = static_cast<std::uint64_t>(std::max<off_t>(st.st_size - header_size, 0));
  const std::uint64_t whole = on_disk - on_disk % unit;
  data_bytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, data_bytes_));
  if (ftruncate(fileno(f), header_size + static_cast<off_t>(data_bytes_)) != 0) {
    return note_failure(result, "ftruncate");
  }
  return true;
}

WavFinish WavRecording::finish(std::size_t unit) {
  WavFinish result;
  result.path = path_;
  auto give_up = [&result](const char* call) {
    note_failure(result, call);
    return result;
  };
  std::FILE* f = file_.get();
  sync_.stop();
  if (const auto failure = sync_.failure(); failure && !failed_) {
    result.failure = failure;
    failed_ = true;
  }
  if (!failed_ && std::fflush(f) != 0) {
    note_failure(result, "fflush");
    failed_ = true;
  }
  if (failed_ && !keep_what_reached_file(unit, result)) return result;

  // The date after the audio, then the header that counts it.
  const std::uint32_t trailer = failed_ ? 0 : trailer_size();
  if (trailer > 0) {
    const WavDateChunk date = wav_date_chunk(*keeping_.dated);
    if (std::fwrite(date.data(), 1, date.size(), f) != date.size()) return give_up("fwrite");
  }
  if (!write_wav_header(f, data_bytes_, trailer)) return give_up("fwrite");
  if (std::fflush(f) != 0) return give_up("fflush");
  result.header_written = true;
  result.data_bytes = data_bytes_;
  // "Saved" means on the disk: a board's power may go right after.
  const bool synced = sync_to_disk(fileno(f)) || note_failure(result, "fdatasync");
  // The audio went into this file, whatever name it has now.
  result.named = still_named(f, written_.c_str());
  if (file_.close() != 0) return give_up("fclose");
  bool renamed = true;
  if (result.named && keeping_.in_progress) {
    renamed = std::rename(written_.c_str(), path_.c_str()) == 0 || note_failure(result, "rename");
  }
  if (renamed && folder_ && keeping_.in_progress) {
    renamed = sync_folder(folder_.get()) || note_failure(result, "fsync");
  }
  result.clean = synced && !failed_ && result.named && renamed;
  return result;
}

void report_finish_problem(const WavFinish& finished) {
  if (finished.failure) {
    errno = finished.failure->error;
    say_failed(finished.failure->call);
  }
  if (!finished.named) say("%s was removed or replaced while recording\n", finished.path.c_str());
}
