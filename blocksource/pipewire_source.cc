#include "pipewire_source.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include "console.h"
#include "path_parts.h"
#include "sound_server_advice.h"

namespace {

// How long the sound server may take to set the source up.
constexpr int kSetUpSeconds = 5;

extern "C" void on_process(void* data) { static_cast<PipeWireSource*>(data)->process(); }
extern "C" void on_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t size) {
  if (id == SPA_IO_RateMatch) static_cast<PipeWireSource*>(data)->rate_match_moved(area, size);
  if (id == SPA_IO_Position) static_cast<PipeWireSource*>(data)->position_moved(area, size);
}
extern "C" void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  static_cast<PipeWireSource*>(data)->state_changed(state, error);
}
extern "C" void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
  static_cast<PipeWireSource*>(data)->core_failed(id, res, message);
}

pw_stream_events stream_events() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.io_changed = on_io_changed;
  events.process = on_process;
  return events;
}

pw_core_events core_events() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = on_core_error;
  return events;
}

const pw_stream_events kStreamEvents = stream_events();
const pw_core_events kCoreEvents = core_events();

// pw_core_add_listener is a C macro, with C's casts.
void listen_to(pw_core* core, spa_hook& hook, void* data) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  pw_core_add_listener(core, &hook, &kCoreEvents, data);
#pragma GCC diagnostic pop
}

// The board's format, the one the source offers: 16-bit stereo, 16000 Hz.
const spa_pod* board_format(spa_pod_builder& builder) {
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_S16_LE;
  info.rate = SourceFeed::kRate;
  info.channels = 2;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

// The configuration of a client whose processing thread runs at realtime
// priority, where the system grants it: on a busy machine a thread of
// ordinary priority comes late to the sound server's cycles, and what is
// recorded from the source clicks. Before PipeWire 1.3.81 that is
// "client-rt.conf"; from then on every client's configuration does it, and
// naming client-rt.conf is deprecated.
pw_properties* realtime_client() {
  int major = 0, minor = 0, micro = 0;
  std::sscanf(pw_get_library_version(), "%d.%d.%d", &major, &minor, &micro);
  const bool every_client_is = major > 1 || (major == 1 && (minor > 3 || (minor == 3 && micro >= 81)));
  return every_client_is ? nullptr : pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
}

// PipeWire's own messages go to stderr unless PIPEWIRE_DEBUG asks for
// more: only its errors are shown, beside the program's lines.
void init_pipewire() {
  pw_init(nullptr, nullptr);
  if (getenv("PIPEWIRE_DEBUG") == nullptr) pw_log_set_level(SPA_LOG_LEVEL_ERROR);
}

}  // namespace

struct PipeWireSource::Hooks {
  spa_hook stream{};
  spa_hook core{};
};

PipeWireSource::PipeWireSource(std::chrono::milliseconds target)
    : feed_(SourceFeed::frames_of(target)), hooks_(std::make_unique<Hooks>()) {}

std::unique_ptr<PipeWireSource> PipeWireSource::offer(const char* device, std::chrono::milliseconds target) {
  init_pipewire();
  std::unique_ptr<PipeWireSource> source(new PipeWireSource(target));
  if (!source->connect(name_in_folder(device))) return nullptr;
  return source;
}

bool PipeWireSource::connect(const std::string& name) {
  loop_ = pw_thread_loop_new("blocksource", nullptr);
  if (loop_ == nullptr) {
    say_failed("pw_thread_loop_new");
    return false;
  }
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), realtime_client(), 0);
  if (context_ == nullptr) {
    say_failed("pw_context_new");
    return false;
  }
  if (pw_thread_loop_start(loop_) != 0) {
    say_failed("pw_thread_loop_start");
    return false;
  }
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    const int error = errno;
    pw_thread_loop_unlock(loop_);
    say("No sound server for the source: pw_context_connect: %s\n", std::strerror(error));
    say("%s\n", sound_server_advice().c_str());
    return false;
  }
  listen_to(core_, hooks_->core, this);
  links_.listen(core_);  // without it, no consumer is counted

  const std::string node = "capture-board." + name;
  const std::string description = "Capture board (" + name + ")";
  // The cycle the feed asks for (the server runs the graph at the shortest
  // cycle its nodes ask for), as "FRAMES/16000".
  const std::string cycle = std::to_string(feed_.cycle_frames()) + "/" + std::to_string(SourceFeed::kRate);
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, node.c_str(),
                                           PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_NODE_NICK,
                                           "Capture board", PW_KEY_NODE_LATENCY, cycle.c_str(), nullptr);
  stream_ = pw_stream_new(core_, description.c_str(), props);
  if (stream_ == nullptr) {
    const int error = errno;
    pw_thread_loop_unlock(loop_);
    errno = error;
    say_failed("pw_stream_new");
    return false;
  }
  pw_stream_add_listener(stream_, &hooks_->stream, &kStreamEvents, this);
  std::uint8_t pod[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, pod, sizeof pod);
  const spa_pod* params[] = {board_format(builder)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  int res = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
  // Offered once the sound server has set it up (paused until someone
  // records from it), or refused.
  while (res == 0 && !lost_.load() && state_.load() != PW_STREAM_STATE_PAUSED &&
         state_.load() != PW_STREAM_STATE_STREAMING && state_.load() != PW_STREAM_STATE_ERROR) {
    if (pw_thread_loop_timed_wait(loop_, kSetUpSeconds) != 0) res = -ETIMEDOUT;
  }
  pw_thread_loop_unlock(loop_);
  if (res == 0 && (lost_.load() || state_.load() == PW_STREAM_STATE_ERROR)) res = -EPROTO;
  if (res != 0) {
    say("The sound server did not take the source: %s\n", lost_.load() ? why_ : std::strerror(-res));
    lost_.store(false);  // said now, not again when it goes
    return false;
  }
  say("Offering the source \"%s\"\n", description.c_str());
  return true;
}

PipeWireSource::~PipeWireSource() {
  if (loop_ != nullptr) pw_thread_loop_stop(loop_);
  links_.stop();
  if (stream_ != nullptr) pw_stream_destroy(stream_);
  if (core_ != nullptr) pw_core_disconnect(core_);
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
  if (stream_ != nullptr) say_how_it_held();
  pw_deinit();
}

void PipeWireSource::say_how_it_held() const {
  if (lost_.load()) say("The source is gone: %s\n", why_);
  const FeedReport r = feed_.report();
  if (!r.measured) return;
  say("Source: buffer %.0f to %.0f ms (mean %.0f ms), %llu underruns, %llu overruns, %llu missed cycles, %llu late "
      "cycles, %llu rate jumps\n",
      r.least_ms, r.most_ms, r.mean_ms, static_cast<unsigned long long>(r.underruns),
      static_cast<unsigned long long>(r.overruns), static_cast<unsigned long long>(cycles_.missed()),
      static_cast<unsigned long long>(cycles_.late()), static_cast<unsigned long long>(r.rate_jumps));
}

std::optional<SourceFigures> PipeWireSource::figures() const {
  SourceFigures f;
  f.buffer_seconds = feed_.buffered_seconds();
  const FeedReport held = feed_.report();
  f.underruns = held.underruns;
  f.overruns = held.overruns;
  f.missed_cycles = cycles_.missed();
  f.late_cycles = cycles_.late();
  f.rate_jumps = held.rate_jumps;
  f.consumers = links_.consumers_of(node_id_.load());
  return f;
}

void PipeWireSource::process() {
  meet_cycle();
  pw_buffer* b = pw_stream_dequeue_buffer(stream_);
  // No buffer to fill: the cycle goes by without the board's audio, a gap
  // for whoever records.
  if (b == nullptr) {
    cycles_.without_buffer();
    return;
  }
  spa_data& d = b->buffer->datas[0];
  if (d.data != nullptr) {
    // When the stream does not say how much it wants: the cycle asked for.
    auto frames = b->requested > 0 ? static_cast<std::uint32_t>(b->requested) : feed_.cycle_frames();
    if (frames > d.maxsize / SourceFeed::kFrameBytes) frames = d.maxsize / SourceFeed::kFrameBytes;
    const double rate = feed_.cycle(static_cast<std::uint8_t*>(d.data), frames);
    if (rate_match_ != nullptr) {
      rate_match_->flags |= SPA_IO_RATE_MATCH_FLAG_ACTIVE;
      rate_match_->rate = rate;
    }
    d.chunk->offset = 0;
    d.chunk->stride = static_cast<std::int32_t>(SourceFeed::kFrameBytes);
    d.chunk->size = frames * SourceFeed::kFrameBytes;
  }
  pw_stream_queue_buffer(stream_, b);
}

// The cycle that woke the source, by the graph's clock, and when it did.
void PipeWireSource::meet_cycle() {
  if (position_ == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  GraphCycle c;
  c.clock = position_->clock.id;
  c.position = position_->clock.position;
  c.duration = position_->clock.duration;
  c.next_due_ns = static_cast<std::int64_t>(position_->clock.next_nsec);
  c.now_ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
  cycles_.cycle(c);
}

void PipeWireSource::position_moved(void* area, std::uint32_t size) {
  position_ = area != nullptr && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
  cycles_.restart();
}

void PipeWireSource::rate_match_moved(void* area, std::uint32_t size) {
  rate_match_ = area != nullptr && size >= sizeof(spa_io_rate_match) ? static_cast<spa_io_rate_match*>(area) : nullptr;
}

void PipeWireSource::state_changed(int state, const char* error) {
  if (state == PW_STREAM_STATE_ERROR && !lost_.load()) {
    std::snprintf(why_, sizeof why_, "%s", error != nullptr ? error : "stream error");
    lost_.store(true);
  }
  // Nobody records from it any more: what comes meanwhile is dropped as
  // it should be, not as a fault.
  if (state != PW_STREAM_STATE_STREAMING) {
    feed_.paused();
    cycles_.restart();
  }
  if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) node_id_.store(pw_stream_get_node_id(stream_));
  state_.store(state);
  pw_thread_loop_signal(loop_, false);
}

// The connection to the sound server broke (it ended, or was restarted):
// the recording stops as a stop request stops it (SIGINT, the one stop
// signal that is always caught, even when started with the others ignored),
// and the program exits 1.
void PipeWireSource::core_failed(std::uint32_t id, int res, const char* message) {
  if (id != PW_ID_CORE || lost_.load()) return;
  std::snprintf(why_, sizeof why_, "%s (%s)", message != nullptr ? message : "error", std::strerror(-res));
  lost_.store(true);
  pw_thread_loop_signal(loop_, false);
  if (state_.load() == PW_STREAM_STATE_PAUSED || state_.load() == PW_STREAM_STATE_STREAMING) kill(getpid(), SIGINT);
}
