#include "process_usage.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// The directory's own descriptor, open while it is read, counts the same for
// every call, so counts compare.
int entries_in(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// The number after `field` ("Threads:") in the process's status file.
long status_field(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return -1;
}

}  // namespace

int open_descriptors(pid_t pid) { return entries_in("/proc/" + std::to_string(pid) + "/fd"); }

int open_descriptors() { return entries_in("/proc/self/fd"); }

int threads_of(pid_t pid) { return static_cast<int>(status_field(pid, "Threads:")); }

long resident_kib(pid_t pid) { return status_field(pid, "VmRSS:"); }

double cpu_seconds(pid_t pid) {
  // "pid (comm) state ppid ...": utime and stime are the 14th and 15th
  // fields, in clock ticks; comm may hold spaces and parentheses.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto comm_end = stat.rfind(')');
  if (comm_end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(comm_end + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  long long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
