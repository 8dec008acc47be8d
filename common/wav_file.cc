#include "wav_file.h"

#include <stdio.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console.h"
#include "wav_header.h"

bool WavRecording::create(const char* path, const char* mode) {
  file_ = UniqueFile(std::fopen(path, mode));
  if (!file_) {
    say_failed("fopen");
    return false;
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
  return true;
}

bool WavRecording::append(const void* data, std::size_t n) {
  if (failed_) return false;
  if (std::fwrite(data, 1, n, file_.get()) != n) {
    say_failed("fwrite");
    failed_ = true;
    return false;
  }
  data_bytes_ += static_cast<std::uint32_t>(n);
  return true;
}

namespace {

// pwrite until all of `n` bytes are down; a short write is followed by another
// try, which reports the reason (no space, file too large) in errno.
bool write_all_at(int fd, const std::uint8_t* bytes, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, bytes, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace

bool WavRecording::update_header() {
  if (failed_) return false;
  if (std::fflush(file_.get()) != 0) {
    say_failed("fflush");
    failed_ = true;
    return false;
  }
  // Written beside the stream, at offset 0: the stream's own position, at
  // the end of the data, stays where it is.
  const WavHeader header = wav_header(data_bytes_);
  if (!write_all_at(fileno(file_.get()), header.data(), header.size(), 0)) {
    say_failed("pwrite");
    failed_ = true;
    return false;
  }
  return true;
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
  if (file_.close() != 0) {
    say_failed("fclose");
    return result;
  }
  result.clean = !failed_;
  return result;
}
