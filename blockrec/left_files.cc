#include "left_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "block_framing.h"
#include "console.h"
#include "disk_sync.h"
#include "flac_repair.h"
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

// Finishes one left file, unless a running recorder holds it.
void finish_left_file(const std::string& part) {
  UniqueFd fd(::open(part.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;  // gone meanwhile, or not a file to touch
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // a running recorder's
  // Its recorder may have finished it just before the lock was taken.
  if (!still_named(fd.get(), part.c_str())) return;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  UniqueFd folder(::open(folder_of(part).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  // What the file is tells how it is made whole; one that is neither a
  // WAV nor a FLAC file is not a recording to touch.
  std::uint8_t magic[4] = {};
  if (pread(fd.get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)) std::memcpy(magic, "RIFF", 4);
  std::uint32_t audio = 0;
  Status whole;
  if (std::memcmp(magic, "fLaC", 4) == 0) {
    whole = make_flac_whole(fd.get(), audio);
  } else if (std::memcmp(magic, "RIFF", 4) == 0) {
    whole = make_wav_whole(fd.get(), st.st_size, audio);
  } else {
    return;
  }
  if (!whole.ok()) return report(whole);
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
