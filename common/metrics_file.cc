#include "metrics_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "path_parts.h"
#include "unique_fd.h"

namespace {

constexpr mode_t kMode = 0644;  // the collector reads it as a user of its own

Status write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Status::failed("write");
    done += static_cast<std::size_t>(w);
  }
  return {};
}

// A new file at `path`, never one that is there, never through a link: what
// is there is removed once, and the name made again.
int create_afresh(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, kMode);
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), kFlags, kMode);
  return fd;
}

}  // namespace

MetricsFile::MetricsFile(std::string path)
    : path_(std::move(path)),
      temporary_(folder_of(path_) + "/." + name_in_folder(path_) + ".tmp") {}

Status MetricsFile::write_temporary(const std::string& text) const {
  UniqueFd fd(create_afresh(temporary_));
  if (!fd) return Status::failed("open");
  if (Status written = write_all(fd.get(), text); !written.ok()) return written;
  if (::close(fd.release()) != 0) return Status::failed("close");
  return {};
}

Status MetricsFile::replace(const std::string& text) const {
  Status done = write_temporary(text);
  if (done.ok() && ::rename(temporary_.c_str(), path_.c_str()) != 0) done = Status::failed("rename");
  if (!done.ok()) {
    const int error = errno;
    ::unlink(temporary_.c_str());  // what was made of it, if anything
    errno = error;
  }
  return done;
}

std::string metrics_path(const std::string& given, const char* program, const char* device) {
  // A name that ends in a slash is a folder even while it does not exist
  // (node_exporter's, before node_exporter is installed): the file is never
  // made under the folder's own name.
  const bool folder_named = !given.empty() && given.back() == '/';
  struct stat st {};
  if (!folder_named && (::stat(given.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return given;
  std::string folder = given;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + (folder == "/" ? "" : "/") + program + "-" + name_in_folder(device) + ".prom";
}
