#include "port_advice.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>

#include "console.h"

namespace {

// The name of the group that owns `path`'s node, or its number; empty
// when the node cannot be looked at.
std::string owning_group(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return {};
  if (const group* g = getgrgid(st.st_gid); g != nullptr && g->gr_name != nullptr) return g->gr_name;
  return std::to_string(st.st_gid);
}

std::string missing_advice(const char* program, const char* path) {
  return std::string("No ") + path + ": plug the board in, give its device (" + program +
         " /dev/ttyACM0), or see the udev rule that names it (" + kUdevRulePath + ")";
}

std::string refused_advice(const char* path) {
  const std::string group = owning_group(path);
  if (group.empty()) return {};
  return std::string(path) + " belongs to group " + group + ": add yourself to it (sudo adduser $USER " + group +
         ", then log in again), or let the udev rule give the board to the user at the seat (" + kUdevRulePath + ")";
}

// The failure's line, and its advice.
void say_failure_and_advice(const PortFailure& why, const char* program, const char* path) {
  errno = why.error;
  say_failed(why.call);
  if (const std::string advice = port_advice(why, program, path); !advice.empty()) say("%s\n", advice.c_str());
}

}  // namespace

std::string port_advice(const PortFailure& why, const char* program, const char* path) {
  if (why.missing()) return missing_advice(program, path);
  if (why.refused()) return refused_advice(path);
  return {};
}

void say_port_failure(const PortFailure& why, const char* program, const char* path) {
  if (why.held()) {
    say("Device %s is in use by another program\n", path);
    return;
  }
  say_failure_and_advice(why, program, path);
}

void say_port_wait(const PortFailure& why, const char* program, const char* path) {
  if (why.held()) {
    say("Device %s is in use by another program: waiting until it is free\n", path);
    return;
  }
  say_failure_and_advice(why, program, path);
  say("Waiting for device %s...\n", path);
}
