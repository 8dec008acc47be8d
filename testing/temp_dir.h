// A scoped temporary directory for a run against the simulated board (its
// symlink, capture.wav): made fresh under $TMPDIR or /tmp, removed with all it
// holds when it goes away. Used by the tests and the benchmark.
#pragma once

#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Makes (if needed) and returns the subdirectory `name`.
  std::string sub(const std::string& name) const;

 private:
  std::filesystem::path path_;
};
