#include "left_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "block_framing.h"
#include "console.h"
#include "disk_sync.h"
#include "flac_repair.h"
#include "formats.h"
#include "path_parts.h"
#include "recording_file.h"
#include "status.h"
#include "unique_fd.h"
#include "wav_header.h"

namespace {

// The little-endian 32-bit value that starts at `b`.
std::uint32_t le32(const std::uint8_t* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// How much of a left file is to be kept: its audio, and whether the date
// chunk of a finish that came that far follows it.
struct Kept {
  std::uint32_t data_bytes = 0;
  std::uint32_t trailer = 0;
};

Kept what_to_keep(int fd, off_t size) {
  std::uint8_t header[kWavHeaderSize] = {};
  constexpr auto header_size = static_cast<off_t>(kWavHeaderSize);
  const auto audio = static_cast<std::uint64_t>(size > header_size ? size - header_size : 0);
  if (pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    const std::uint32_t claimed = le32(header + 40);
    std::uint8_t tag[4] = {};
    if (std::uint64_t{claimed} + kWavDateChunkSize == audio &&
        pread(fd, tag, sizeof tag, static_cast<off_t>(kWavHeaderSize + claimed)) == 4 &&
        std::memcmp(tag, "LIST", 4) == 0) {
      return {claimed, static_cast<std::uint32_t>(kWavDateChunkSize)};
    }
  }
  const std::uint64_t whole = audio - audio % kPayloadSize;
  return {static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, kWavDataLimit - kWavDataLimit % kPayloadSize)), 0};
}

// A WAV file cut to the whole blocks on the disk (`size` bytes in all), the
// audio on the disk, then the header that claims it, then that too; `audio`
// is what it then holds (0: nothing to keep, and nothing done).
Status make_wav_whole(int fd, off_t size, std::uint32_t& audio) {
  const Kept kept = what_to_keep(fd, size);
  audio = kept.data_bytes;
  if (audio == 0) return {};
  const auto whole = static_cast<off_t>(kWavHeaderSize + kept.data_bytes + kept.trailer);
  if (size != whole && ftruncate(fd, whole) != 0) return Status::failed("ftruncate");
  if (!sync_to_disk(fd)) return Status::failed("fdatasync");
  const WavHeader header = wav_header(kept.data_bytes, kept.trailer);
  if (!write_all_at(fd, header.data(), header.size(), 0)) return Status::failed("pwrite");
  if (!sync_to_disk(fd)) return Status::failed("fdatasync");
  return {};
}

// A FLAC file cut after its whole frames, and made to say so
// (flac_repair.h); `audio` is what it then holds, as 16-bit stereo.
Status make_flac_whole(int fd, std::uint32_t& audio) {
  FlacWhole whole;
  if (Status found = find_whole_frames(fd, whole); !found.ok()) return found;
  audio = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole.samples * 4, kWavDataLimit));
  if (audio == 0) return {};
  return claim_whole_frames(fd, whole);
}

// The name a left file takes: its own, or the next free number's.
Status give_name(const std::string& part, std::string& name) {
  const std::string base = part.substr(0, part.size() - kInProgress.size());
  for (int n = 0; n < 10000; ++n) {
    name = n == 0 ? base : numbered(base, n);
    if (exists(in_progress_name(name)) && in_progress_name(name) != part) continue;
    Status named = rename_no_replace(part.c_str(), name.c_str());
    if (named.error() != EEXIST) return named;
  }
  return Status::failed("rename", EEXIST);
}

// What a left file holds, as its first bytes say: "fLaC" begins a FLAC
// file, "RIFF", a size and "WAVE" a WAV file. One too short to say (less
// than those 12 bytes) holds no audio of either kind.
enum class Content { none, wav, flac, other };

Status content_of(int fd, off_t size, Content& content) {
  std::uint8_t head[12];
  content = Content::none;
  if (size < static_cast<off_t>(sizeof head)) return {};
  if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return Status::failed("pread");
  if (std::memcmp(head, "fLaC", 4) == 0) {
    content = Content::flac;
  } else if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    content = Content::wav;
  } else {
    content = Content::other;
  }
  return {};
}

// Why a left file is not the recorder's to finish (empty when it is): a
// file that another name shares is that name's too, and one is finished
// under its name only as the format that name asks for (formats.h).
std::string reason_to_leave(const struct stat& st, Content content, bool named_flac) {
  if (st.st_nlink > 1) return "it has another name too";
  if (content == Content::other) return "it holds neither WAV nor FLAC audio";
  if (content == Content::wav && named_flac) return "it holds WAV audio, not FLAC";
  if (content == Content::flac && !named_flac) return "it holds FLAC audio, not WAV";
  return {};
}

// The file made whole as what it holds; `audio` is what it then holds (0:
// nothing to keep, and nothing done).
Status make_whole(int fd, off_t size, Content content, std::uint32_t& audio) {
  audio = 0;
  if (content == Content::flac) return make_flac_whole(fd, audio);
  if (content == Content::wav) return make_wav_whole(fd, size, audio);
  return {};
}

// Finishes one left file, unless a running recorder holds it or it is not
// the recorder's to finish.
void finish_left_file(const std::string& part) {
  UniqueFd fd(::open(part.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;  // gone meanwhile, or not a file to touch
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // a running recorder's
  // Its recorder may have finished it just before the lock was taken.
  if (!still_named(fd.get(), part.c_str())) return;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  Content content = Content::none;
  if (Status read = content_of(fd.get(), st.st_size, content); !read.ok()) return report(read);
  const bool named_flac = is_flac_name(part.substr(0, part.size() - kInProgress.size()));
  if (const std::string why = reason_to_leave(st, content, named_flac); !why.empty()) {
    say("Left %s alone: %s\n", part.c_str(), why.c_str());
    return;
  }
  UniqueFd folder(::open(folder_of(part).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  std::uint32_t audio = 0;
  if (Status whole = make_whole(fd.get(), st.st_size, content, audio); !whole.ok()) return report(whole);
  if (audio == 0) {
    if (unlink(part.c_str()) != 0) return report(Status::failed("unlink"));
    if (folder && !sync_folder(folder.get())) return report(Status::failed("fsync"));
    say("Removed %s: it held no audio\n", part.c_str());
    return;
  }
  std::string name;
  if (Status named = give_name(part, name); !named.ok()) return report(named);
  if (folder && !sync_folder(folder.get())) return report(Status::failed("fsync"));
  say("Recovered %s with %u bytes of audio\n", name.c_str(), static_cast<unsigned>(audio));
}

}  // namespace

void finish_left_files(const NamePattern& pattern) {
  for (const std::string& path : pattern.files()) {
    if (in_progress(path)) finish_left_file(path);
  }
}
