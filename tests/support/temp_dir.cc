/*
 * Makes a uniquely named directory under the system's temporary path and removes it with its
 * contents on destruction, ignoring removal errors.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <system_error>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "capture-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
