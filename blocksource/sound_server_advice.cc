#include "sound_server_advice.h"

#include <unistd.h>

#include <cstdlib>

namespace {

constexpr const char* kCheck = "; see systemctl --user status pipewire";

// The environment's `name`, when set and not empty.
const char* set_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::string sound_server_advice() {
  std::string line = "No PipeWire sound server runs for this user: ";
  const char* folder_from = "PIPEWIRE_RUNTIME_DIR";
  const char* folder = set_variable(folder_from);
  if (folder == nullptr) {
    folder_from = "XDG_RUNTIME_DIR";
    folder = set_variable(folder_from);
  }
  const char* remote = set_variable("PIPEWIRE_REMOTE");
  if (remote == nullptr) remote = "pipewire-0";
  if (folder == nullptr) {
    return line + "XDG_RUNTIME_DIR is unset, so there is no folder to look in for one (a login session sets it to " +
           "/run/user/" + std::to_string(getuid()) + ")" + kCheck;
  }
  return line + "none listens at " + folder + "/" + remote + " (from " + folder_from + ")" + kCheck;
}
