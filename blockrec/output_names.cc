#include "output_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "path_parts.h"

namespace {

// Makes every folder on the way to `path` that is missing.
Status make_folders_for(const std::string& path) {
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return Status::failed("mkdir");
  }
  return {};
}

}  // namespace

bool holds_conversion(const char* pattern) {
  for (const char* p = std::strchr(pattern, '%'); p != nullptr; p = std::strchr(p + 2, '%')) {
    if (p[1] != '%') return p[1] != '\0';
  }
  return false;
}

bool name_taken(const std::string& name) { return exists(name) || exists(name + ".part"); }

OutputNames::OutputNames(const char* pattern, bool split)
    : pattern_(pattern), timed_(split || holds_conversion(pattern)), matcher_(pattern_) {}

Status OutputNames::expand(std::time_t start, std::string& name) const {
  if (!timed_) {
    name = pattern_;
    return {};
  }
  std::tm local{};
  localtime_r(&start, &local);
  char expanded[4096];
  const std::size_t n = std::strftime(expanded, sizeof expanded, pattern_.c_str(), &local);
  if (n == 0) return Status::told(pattern_ + ": the file name is empty or too long");
  name.assign(expanded, n);
  return make_folders_for(name);
}
