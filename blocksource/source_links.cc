#include "source_links.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <pipewire/pipewire.h>

namespace {

extern "C" void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                          const spa_dict* props) {
  static_cast<SourceLinks*>(data)->global_added(id, type, props);
}
extern "C" void on_global_remove(void* data, std::uint32_t id) { static_cast<SourceLinks*>(data)->global_removed(id); }

pw_registry_events registry_events() {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = on_global;
  events.global_remove = on_global_remove;
  return events;
}

const pw_registry_events kRegistryEvents = registry_events();

// A node id from a link's properties; none when it is not there.
bool node_id(const spa_dict* props, const char* key, std::uint32_t& id) {
  const char* text = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  if (text == nullptr) return false;
  char* end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0') return false;
  id = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

struct SourceLinks::Hook {
  spa_hook hook{};
};

SourceLinks::SourceLinks() : hook_(std::make_unique<Hook>()) {}

SourceLinks::~SourceLinks() = default;

// pw_core_get_registry and pw_registry_add_listener are C macros, with C's casts.
bool SourceLinks::listen(pw_core* core) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) return false;
  pw_registry_add_listener(registry_, &hook_->hook, &kRegistryEvents, this);
#pragma GCC diagnostic pop
  return true;
}

void SourceLinks::stop() {
  if (registry_ == nullptr) return;
  spa_hook_remove(&hook_->hook);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  registry_ = nullptr;
}

// Each node counted at its first link from `node`; without a list of them,
// since the status line asks on the receive path.
std::uint32_t SourceLinks::consumers_of(std::uint32_t node) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::uint32_t count = 0;
  for (auto link = links_.begin(); link != links_.end(); ++link) {
    if (link->from != node) continue;
    const auto first =
        std::find_if(links_.begin(), link, [&](const Link& l) { return l.from == node && l.to == link->to; });
    if (first == link) ++count;
  }
  return count;
}

void SourceLinks::global_added(std::uint32_t id, const char* type, const spa_dict* props) {
  if (type == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
  Link link{id, 0, 0};
  if (!node_id(props, PW_KEY_LINK_OUTPUT_NODE, link.from) || !node_id(props, PW_KEY_LINK_INPUT_NODE, link.to)) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  links_.push_back(link);
}

void SourceLinks::global_removed(std::uint32_t id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(links_, [id](const Link& link) { return link.id == id; });
}
