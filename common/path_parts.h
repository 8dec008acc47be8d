// A file path taken apart the way the programs need it: the folder that
// holds it ("." for a bare name, "/" for one at the top), the name in that
// folder, and whether anything has the name.
#pragma once

#include <sys/stat.h>

#include <string>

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
