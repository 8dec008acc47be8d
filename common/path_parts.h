// A file path taken apart the way the programs need it: the folder that
// holds it ("." for a bare name, "/" for one at the top), the name in that
// folder, whether anything has the name, and the name of a file in progress.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

// What a file in progress has after its name until it is finished.
inline constexpr std::string_view kInProgress = ".part";

// Whether `path` is a file in progress: NAME.part, NAME not empty.
inline bool in_progress(std::string_view path) {
  return path.size() > kInProgress.size() && path.substr(path.size() - kInProgress.size()) == kInProgress;
}

inline std::string in_progress_name(const std::string& path) { return path + std::string(kInProgress); }

inline std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string name_in_folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `path` names anything: a file, a folder, a node, a link (even one
// that leads nowhere).
inline bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}
