#include "recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk_sync.h"
#include "path_parts.h"
#include "recording_file.h"
#include "wav_header.h"

static_assert(sizeof(off_t) >= 8, "a recording may pass 2 GiB: build with _FILE_OFFSET_BITS=64");

Status Recording::create(std::string path, Keeping keeping) {
  path_ = std::move(path);
  keeping_ = keeping;
  written_ = keeping_.in_progress ? in_progress_name(path_) : path_;
  OpenedFile opened =
      keeping_.in_progress ? create_new_file(written_.c_str()) : open_recording_file(written_.c_str());
  if (!opened.status.ok()) return opened.status;
  file_ = std::move(opened.file);
  if (keeping_.write_buffer > 0) {
    write_buffer_ = std::make_unique<char[]>(keeping_.write_buffer);
    setvbuf(file_.get(), write_buffer_.get(), _IOFBF, keeping_.write_buffer);
  }
  if (Status begun = begin(); !begun.ok()) {
    // A file by time that never had its beginning is nobody's: it goes.
    if (keeping_.in_progress) unlink(written_.c_str());
    file_ = UniqueFile();
    return begun;
  }
  // The folder, so that the first checkpoint (or the finish) puts the new
  // name on the disk too. A folder that cannot be opened (no read
  // permission) is not synced.
  folder_.reset(::open(folder_of(written_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return {};
}

void Recording::tell_at_finish(Status why) {
  if (untold_.ok()) untold_ = std::move(why);
}

Status Recording::fail(Status why) {
  if (failure_.ok()) failure_ = why;
  return why;
}

Recording::Appended Recording::append(const void* data, std::size_t n) {
  if (!failure_.ok()) return Appended::failed;
  if (!wav_has_room(data_bytes_, n)) return Appended::full;
  if (Status written = write(data, n); !written.ok()) {
    fail(std::move(written));
    return Appended::failed;
  }
  data_bytes_ += static_cast<std::uint32_t>(n);
  return Appended::yes;
}

Status Recording::flush() {
  if (!failure_.ok()) return failure_;
  if (Status flushed = flush_held(); !flushed.ok()) return fail(std::move(flushed));
  return {};
}

Status Recording::checkpoint(std::uint32_t data_bytes) {
  if (Status put = put_on_disk(data_bytes); !put.ok()) return put;
  if (!folder_synced_ && folder_) {
    if (!sync_folder(folder_.get())) return Status::failed("fsync");
    folder_synced_ = true;
  }
  return {};
}

// A file in progress left with no audio: removed, and the removal put on
// the disk.
Status Recording::remove_empty() {
  file_.close();
  if (unlink(written_.c_str()) != 0) return Status::failed("unlink");
  if (folder_ && !sync_folder(folder_.get())) return Status::failed("fsync");
  return {};
}

Finished Recording::finish(std::size_t unit) {
  Finished result;
  result.path = path_;
  result.closed_bytes = file_bytes();
  // 1-5. The format's end: the last flush first, which may fail too, and
  // after a failure the cut to what reached the file.
  if (failure_.ok()) flush();
  const bool after_cut = !failure_.ok();
  if (after_cut) {
    const std::uint32_t appended = data_bytes_;
    if (result.status = cut(unit); !result.status.ok()) return result;
    result.lost_bytes = appended - data_bytes_;
    if (data_bytes_ == 0 && keeping_.in_progress) {
      result.removed = true;
      result.status = remove_empty();
      return result;
    }
  }
  if (result.status = end(after_cut); !result.status.ok()) return result;
  result.data_bytes = data_bytes_;
  // The audio went into this file, whatever name it has now.
  if (!still_named(fd(), written_.c_str())) {
    result.status = Status::told(path_ + " was removed or replaced while recording");
    return result;
  }
  struct stat st {};
  if (fstat(fd(), &st) == 0) result.file_bytes = static_cast<std::uint64_t>(st.st_size);
  if (file_.close() != 0) {
    result.status = Status::failed("fclose");
    return result;
  }
  // 6. Its name, never in the place of anything else, 7. on the disk (a
  // plain file's name is there since its first checkpoint, but for one that
  // never had one: a recording of no audio).
  if (keeping_.in_progress) result.status = rename_no_replace(written_.c_str(), path_.c_str());
  if (result.status.ok() && folder_ && (keeping_.in_progress || !folder_synced_) && !sync_folder(folder_.get())) {
    result.status = Status::failed("fsync");
  }
  // Audio a failed checkpoint may have lost is not a file saved whole.
  if (result.status.ok() && !untold_.ok()) {
    result.status = Status::told(path_ + " may miss audio: a sync of it failed: " + untold_.message());
  }
  return result;
}
