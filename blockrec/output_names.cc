#include "output_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "path_parts.h"

namespace {

bool taken(const std::string& name) { return exists(name) || exists(name + ".part"); }

// Makes every folder on the way to `path` that is missing.
bool make_folders_for(const std::string& path) {
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      say_failed("mkdir");
      return false;
    }
  }
  return true;
}

}  // namespace

bool holds_conversion(const char* pattern) {
  for (const char* p = std::strchr(pattern, '%'); p != nullptr; p = std::strchr(p + 2, '%')) {
    if (p[1] != '%') return p[1] != '\0';
  }
  return false;
}

std::string numbered(const std::string& name, int n) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const auto at = has_extension ? dot : name.size();
  return name.substr(0, at) + "-" + std::to_string(n) + name.substr(at);
}

OutputNames::OutputNames(const char* pattern, bool split)
    : pattern_(pattern), timed_(split || holds_conversion(pattern)) {}

std::string OutputNames::name_for(std::time_t start, bool after_another) const {
  std::string name = pattern_;
  if (timed_) {
    std::tm local{};
    localtime_r(&start, &local);
    char expanded[4096];
    const std::size_t n = std::strftime(expanded, sizeof expanded, pattern_.c_str(), &local);
    if (n == 0) {
      say("%s: the file name is empty or too long\n", pattern_.c_str());
      return {};
    }
    name.assign(expanded, n);
    if (!make_folders_for(name)) return {};
  }
  if (!timed_ && !after_another) return name;  // replaced, as it always was
  if (!taken(name)) return name;
  for (int i = 1;; ++i) {
    if (const std::string next = numbered(name, i); !taken(next)) return next;
  }
}
