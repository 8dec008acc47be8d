/*
 * Turns the -o pattern into the name of a file to record into and refuses patterns that cannot
 * give a usable one. Whether naming is timed is settled once, in the constructor. Both check() and
 * expand() get their name from expanded(), but only expand() touches the disk, making folders, so
 * check() can run before anything is opened. Messages show the pattern through shown_name().
 */
#include "output_names.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "path_parts.h"

namespace {

// Makes every folder on the way to `path` that is missing.
Status make_folders_for(const std::string& path) {
  // The search starts at 1 so that the leading slash of an absolute path gives no empty folder
  // name. For a/b/c.wav it makes a, then a/b.
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return Status::failed("mkdir");
  }
  return {};
}

}  // namespace

bool holds_conversion(const char* pattern) {
  // Stepping by two passes over a whole "%%", so in "%%H" the H is not taken for a conversion. A
  // lone '%' at the end returns false before the step could pass the terminator.
  for (const char* p = std::strchr(pattern, '%'); p != nullptr; p = std::strchr(p + 2, '%')) {
    if (p[1] != '%') return p[1] != '\0';
  }
  return false;
}

// In progress first: a file renamed from NAME.part to NAME between the two
// looks (its finish, on the disk worker) is then seen by the second.
bool name_taken(const std::string& name) { return exists(in_progress_name(name)) || exists(name); }

// matcher_ is built from pattern_, so pattern_ must stay declared before it in the class.
OutputNames::OutputNames(const char* pattern, bool split)
    : pattern_(pattern), timed_(split || holds_conversion(pattern)), matcher_(pattern_) {}

Status OutputNames::expanded(std::time_t start, std::string& name) const {
  if (!timed_) {
    name = pattern_;
    return {};
  }
  std::tm local{};
  localtime_r(&start, &local);
  char text[PATH_MAX];
  const std::size_t n = std::strftime(text, sizeof text, pattern_.c_str(), &local);
  // strftime gives 0 both for an empty result and for one that does not fit, hence the double
  // message.
  if (n == 0) return Status::told(shown_name(pattern_) + ": the file name is empty or too long");
  name.assign(text, n);
  return {};
}

Status OutputNames::expand(std::time_t start, std::string& name) const {
  if (Status made = expanded(start, name); !made.ok()) return made;
  return make_folders_for(name);
}

Status OutputNames::check() const {
  std::string name;
  if (Status made = expanded(std::time(nullptr), name); !made.ok()) return made;
  const std::string shown = shown_name(pattern_);
  // The expanded name is scanned too, since %n and %t put in a newline and a tab that the pattern
  // does not show.
  for (const char c : pattern_ + name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Status::told(shown + ": a file name may not hold a control character");
  }
  if (name.back() == '/') return Status::told(shown + ": the name ends in '/', a folder's");
  // What may come after the last part of a name by time: ".part" while in
  // progress, and a number when the name is taken ("_999").
  const std::size_t after = timed_ ? 5 + 4 : 0;
  const std::size_t last = name.size() - name_in_folder(name).size();
  for (std::size_t from = 0; from < name.size();) {
    // After the last slash, find() gives npos, which is cut to the size; from then passes the end
    // and the loop stops.
    const std::size_t slash = std::min(name.find('/', from), name.size());
    const std::size_t length = slash - from + (from == last ? after : 0);
    if (length > NAME_MAX) {
      return Status::told(shown + ": a part of the name is too long for a file (" + std::to_string(length) +
                          " of at most " + std::to_string(NAME_MAX) + " characters)");
    }
    from = slash + 1;
  }
  // PATH_MAX counts the terminating null, so a length equal to it is already too long.
  if (name.size() + after >= PATH_MAX) return Status::told(shown + ": the name is too long for a file");
  return {};
}

std::string shown_name(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    // Unsigned, so that bytes of UTF-8 letters are not negative and taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}
