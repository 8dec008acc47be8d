#include "name_pattern.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "path_parts.h"

namespace {

std::string escaped(char c) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  return special.find(c) != std::string::npos ? std::string("\\") + c : std::string(1, c);
}

// What conversion `c` can expand to, as a regular expression.
std::string expansion_of(char c) {
  switch (c) {
    case 'Y': case 'G': return "[0-9]{4}";
    case 'C': case 'y': case 'g': case 'm': case 'd': case 'H': case 'I': case 'M':
    case 'S': case 'U': case 'W': case 'V': return "[0-9]{2}";
    case 'e': case 'k': case 'l': return "[ 0-9][0-9]";
    case 'j': return "[0-9]{3}";
    case 'u': case 'w': return "[0-9]";
    case 's': return "[0-9]+";
    case 'z': return "[+-][0-9]{4}";
    case 'F': return "[0-9]{4}-[0-9]{2}-[0-9]{2}";
    case 'T': return "[0-9]{2}:[0-9]{2}:[0-9]{2}";
    case 'R': return "[0-9]{2}:[0-9]{2}";
    case 'D': return "[0-9]{2}/[0-9]{2}/[0-9]{2}";
    case 'n': return "\n";
    case 't': return "\t";
    case '%': return "%";
    default: return "[^/]*";  // names, the locale's forms, flags and widths
  }
}

// `pattern[from, to)` as a regular expression.
std::string regex_of(const std::string& pattern, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (pattern[i] != '%' || i + 1 >= to) {
      out += escaped(pattern[i]);
      continue;
    }
    // A conversion, after its GNU flags, width and modifier, if any.
    std::size_t j = i + 1;
    while (j < to && std::string("_-0^#").find(pattern[j]) != std::string::npos) ++j;
    while (j < to && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    while (j < to && (pattern[j] == 'E' || pattern[j] == 'O')) ++j;
    out += j > i + 1 && pattern[j] != '%' ? "[^/]*" : expansion_of(pattern[j]);
    i = j;
  }
  return out;
}

// Where the extension of the pattern's last part begins (its size without one).
std::size_t extension_at(const std::string& pattern) {
  const auto slash = pattern.rfind('/');
  const auto dot = pattern.rfind('.');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= base || pattern.find('%', dot) != std::string::npos) return pattern.size();
  return dot;
}

// The files `depth` folders below `folder`, whose own names are `prefix`
// and the name ("" for the working folder, "/" for the top one).
void list_files(const std::string& folder, const std::string& prefix, int depth, std::vector<std::string>& found) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (depth > 0 && S_ISDIR(st.st_mode)) list_files(path, path + "/", depth - 1, found);
    if (depth == 0 && S_ISREG(st.st_mode)) found.push_back(path);
  }
  closedir(dir);
}

}  // namespace

std::string numbered(const std::string& name, int n) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const auto at = has_extension ? dot : name.size();
  char number[16];
  std::snprintf(number, sizeof number, "_%03d", n);
  return name.substr(0, at) + number + name.substr(at);
}

NamePattern::NamePattern(const std::string& pattern) {
  const std::size_t ext = extension_at(pattern);
  regex_ = std::regex(regex_of(pattern, 0, ext) + "(_[0-9]{3,})?" + regex_of(pattern, ext, pattern.size()) +
                      "(\\.part)?");
  // The folders above the first conversion are the pattern's own; below it,
  // as many as an expansion has.
  const auto first = pattern.find('%');
  const auto slash = pattern.rfind('/', first == std::string::npos ? pattern.size() : first);
  top_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  top_prefix_ = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::time_t sample = 0;
  std::tm local{};
  localtime_r(&sample, &local);
  char expanded[4096];
  const std::size_t n = std::strftime(expanded, sizeof expanded, pattern.c_str(), &local);
  const std::string sample_name(expanded, n);
  const std::size_t below = slash == std::string::npos ? 0 : top_.size() + 1;
  depth_ = static_cast<int>(std::count(sample_name.begin() + static_cast<long>(std::min(below, n)),
                                       sample_name.end(), '/'));
}

bool NamePattern::matches(const std::string& path) const { return std::regex_match(path, regex_); }

std::vector<std::string> NamePattern::files() const {
  std::vector<std::string> found;
  list_files(top_, top_prefix_, depth_, found);
  std::erase_if(found, [this](const std::string& path) { return !matches(path); });
  std::sort(found.begin(), found.end());
  return found;
}
