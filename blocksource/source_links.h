// Who records from the source: the sound server's links, as its registry
// tells them (every link's output node and input node), so that the
// applications recording from a node can be counted: the distinct nodes its
// links lead to (a stereo recorder has a link per channel).
//
// The registry's events come on PipeWire's loop thread; the count is asked
// for from another (the metrics writer's), so the links are kept under a
// lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct pw_core;
struct pw_registry;
struct spa_dict;

class SourceLinks {
 public:
  SourceLinks();
  ~SourceLinks();
  SourceLinks(const SourceLinks&) = delete;
  SourceLinks& operator=(const SourceLinks&) = delete;

  // Listens to `core`'s registry; on the loop thread, with the loop locked.
  // False when the registry cannot be had.
  bool listen(pw_core* core);
  // Stops listening; on the loop thread, or with the loop stopped.
  void stop();

  // The nodes that links from `node` lead to, counted once each.
  std::uint32_t consumers_of(std::uint32_t node) const;

  // The registry's events.
  void global_added(std::uint32_t id, const char* type, const spa_dict* props);
  void global_removed(std::uint32_t id);

 private:
  struct Link {
    std::uint32_t id;
    std::uint32_t from;  // output node
    std::uint32_t to;    // input node
  };
  pw_registry* registry_ = nullptr;
  struct Hook;
  std::unique_ptr<Hook> hook_;
  mutable std::mutex mutex_;
  std::vector<Link> links_;
};
