#include "temp_dir.h"

#include <stdlib.h>

#include <system_error>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "capture-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::sub(const std::string& name) const {
  const std::string dir = *this / name;
  std::filesystem::create_directories(dir);
  return dir;
}
