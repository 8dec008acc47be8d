// The board as a sound server source: a PipeWire node of the user's session,
// "Capture board (NAME)" (node name "capture-board.NAME", NAME the device's
// name under /dev), that every application can record from, 16-bit stereo
// at 16000 Hz (PipeWire converts for those that record otherwise). It gives
// what source_feed.h makes of the blocks handed to it, and follows the
// sound server's clock with the rate its resampler is asked for.
//
// It runs on PipeWire's own threads (its loop and its processing thread),
// started with the stop signals blocked, so that these keep reaching the
// recording's wait. Besides what the feed counts (underruns, overruns, rate
// jumps) it counts the sound server's cycles that it missed or that reached
// it late (graph_cycles.h), from the graph's clock. Should the sound server go away, the recording is
// stopped in order (as by Ctrl-C), and ok() says the source failed: a service
// manager then starts it again, once there is a sound server to reach.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "block_tap.h"
#include "graph_cycles.h"
#include "source_feed.h"
#include "source_links.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_io_rate_match;
struct spa_io_position;

class PipeWireSource final : public BlockTap {
 public:
  // The source of the board on `device`, offered, keeping `target` of the
  // board's audio waiting (SourceFeed::kLongestTarget at most); null after a
  // line on stderr when the sound server cannot be reached or refuses it.
  static std::unique_ptr<PipeWireSource> offer(const char* device, std::chrono::milliseconds target);
  // Takes the source away, saying how its buffer held (when someone
  // recorded), or why it failed.
  ~PipeWireSource() override;
  PipeWireSource(const PipeWireSource&) = delete;
  PipeWireSource& operator=(const PipeWireSource&) = delete;

  void block_arrived(const Payload& block) override { feed_.put(block); }
  void board_lost() override { feed_.board_lost(); }
  bool ok() const override { return !lost_.load(); }
  std::optional<SourceFigures> figures() const override;

  // PipeWire's callbacks.
  void process();
  void rate_match_moved(void* area, std::uint32_t size);
  void position_moved(void* area, std::uint32_t size);
  void state_changed(int state, const char* error);
  void core_failed(std::uint32_t id, int res, const char* message);

 private:
  explicit PipeWireSource(std::chrono::milliseconds target);
  bool connect(const std::string& name);
  void say_how_it_held() const;
  void meet_cycle();

  SourceFeed feed_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_io_rate_match* rate_match_ = nullptr;  // the processing thread's
  spa_io_position* position_ = nullptr;      // the processing thread's
  GraphCycles cycles_;
  std::atomic<int> state_{0};
  std::atomic<std::uint32_t> node_id_{0xFFFFFFFF};  // the source's node, once set up
  SourceLinks links_;
  std::atomic<bool> lost_{false};
  char why_[256] = "";  // written before lost_ is raised
  struct Hooks;
  std::unique_ptr<Hooks> hooks_;
};
