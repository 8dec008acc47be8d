#include "wav_file.h"

#include <stdio.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console.h"
#include "disk_sync.h"
#include "recording_file.h"
#include "wav_header.h"

static_assert(sizeof(off_t) >= 8, "a recording may pass 2 GiB: build with _FILE_OFFSET_BITS=64");

bool WavRecording::create(const char* path) {
  path_ = path;
  file_ = open_recording_file(path);
  if (!file_) return false;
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
  if (!sync_.started()) sync_.start(fileno(file_.get()));
  sync_.request(data_bytes_);
  return true;
}

bool WavRecording::fail_on(const SyncFailure& failure) {
  errno = failure.error;
  say_failed(failure.call);
  failed_ = true;
  return false;
}

// After a failed write the stream's buffer holds bytes that will never reach
// the file; drop them, see what the file really holds, and cut it to whole
// units so that the header can tell the truth.
bool WavRecording::keep_what_reached_file(std::size_t unit) {
  std::FILE* f = file_.get();
  __fpurge(f);
  clearerr(f);
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) {
    say_failed("fstat");
    return false;
  }
  constexpr auto header_size = static_cast<off_t>(kWavHeaderSize);
  const auto on_disk = static_cast<std::uint64_t>(std::max<off_t>(st.st_size - header_size, 0));
  const std::uint64_t whole = on_disk - on_disk % unit;
  data_bytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, data_bytes_));
  if (ftruncate(fileno(f), header_size + static_cast<off_t>(data_bytes_)) != 0) {
    say_failed("ftruncate");
    return false;
  }
  return true;
}

WavFinish WavRecording::finish(std::size_t unit) {
  WavFinish result;
  std::FILE* f = file_.get();
  sync_.stop();
  if (const auto failure = sync_.failure(); failure && !failed_) fail_on(*failure);
  if (!failed_ && std::fflush(f) != 0) {
    say_failed("fflush");
    failed_ = true;
  }
  if (failed_ && !keep_what_reached_file(unit)) return result;

  if (!write_wav_header(f, data_bytes_)) {
    say_failed("fwrite");
    return result;
  }
  if (std::fflush(f) != 0) {
    say_failed("fflush");
    return result;
  }
  result.header_written = true;
  result.data_bytes = data_bytes_;
  // "Saved" means on the disk: a board's power may go right after.
  const bool synced = sync_to_disk(fileno(f));
  if (!synced) say_failed("fdatasync");
  // The audio went into this file, whatever name it has now.
  result.named = still_named(f, path_);
  if (!result.named) say("%s was removed or replaced while recording\n", path_);
  if (file_.close() != 0) {
    say_failed("fclose");
    return result;
  }
  result.clean = synced && !failed_ && result.named;
  return result;
}
