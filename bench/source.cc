// blocksource on a sound server of its own (sound_server.h): its buffer over
// a run with the board's clock 1000 ppm slow, the same as the server's and
// 1000 ppm fast, its CPU beside blockrec alone, and the latency from a
// block's arrival to its samples at pw-record, with its default latency and
// with --latency=40ms.
//
// Each program has a board of its own, sent to from a thread of its own at
// its board's pace. Every blocksource records into capture.wav as well, and
// pw-record records from each source. The latency boards send a second of
// silence, then a second of tone, and so on; pw-record writes what it takes
// from each such source to a pipe, whose reader notes when each tone is first
// heard. The source at 40 ms has a sound server of its own, since a graph
// runs at the shortest cycle its nodes ask for and a shorter target asks for
// a shorter one.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

#include "board_pace.h"
#include "source_feed.h"
#include "observe.h"
#include "pty_device.h"
#include "run.h"
#include "sound_server.h"
#include "source_report.h"
#include "test_tone.h"
#include "unique_fd.h"

namespace {

constexpr std::uint64_t kToneEvery = 250;  // blocks: a second of silence, then a second of tone

// A program on a board of its own, and what records from its source.
struct SourceRun {
  std::string dir;
  std::unique_ptr<PtyDevice> board;
  std::unique_ptr<Process> program;
  std::unique_ptr<Process> recorder;
  long ppm = 0;
  bool edges = false;  // silence and tone by turns
  std::vector<Clock::time_point> onsets;  // when each tone's first block was sent
  std::vector<Clock::time_point> heard;   // when each tone was first heard
  Clock::duration latest{};               // the latest a block was sent
  UniqueFd from_recorder;                 // a latency board's: what pw-record took, raw
};

// The latency the bench's second latency source runs with.
constexpr const char kShortLatency[] = "40ms";

// `program` on a board of its own, /dev-like `board` in `dir`, whose name
// names its source.
// `latency`, when not empty, is blocksource's --latency.
std::unique_ptr<SourceRun> start_program(const std::string& program, const std::string& dir, const std::string& board,
                                         const Tools& tools, const SoundServer& server,
                                         const std::string& latency = "") {
  auto run = std::make_unique<SourceRun>();
  run->dir = dir;
  run->board = std::make_unique<PtyDevice>(dir + "/" + board);
  Launch launch;
  launch.args = {tools.bin_dir + "/" + program, "-o", "capture.wav"};
  if (!latency.empty()) launch.args.push_back("--latency=" + latency);
  launch.args.push_back(run->board->path());
  launch.cwd = dir;
  launch.env = server.env();
  launch.stderr_path = dir + "/stderr";
  run->program = std::make_unique<Process>(launch);
  if (!run->board->wait_until_raw(milliseconds(10000))) throw std::runtime_error(program + " never set its port up");
  return run;
}

std::string node_of(const SourceRun& run) {
  return "capture-board." + run.board->path().substr(run.board->path().rfind('/') + 1);
}

// pw-record recording the source into heard.wav, or, for a latency board,
// raw into a pipe whose other end `run.from_recorder` holds.
void start_recorder(SourceRun& run, const SoundServer& server) {
  if (!wait_for_text(run.dir + "/stderr", "Offering the source", milliseconds(10000))) {
    throw std::runtime_error("blocksource offered no source: " + read_text(run.dir + "/stderr"));
  }
  int pipe_fds[2] = {-1, -1};
  if (run.edges && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  Launch launch = server.recording(node_of(run), run.edges ? "-" : run.dir + "/heard.wav");
  launch.stdout_fd = pipe_fds[1];
  launch.stderr_path = run.dir + "/recorder.stderr";
  run.recorder = std::make_unique<Process>(launch);
  if (!run.edges) return;
  run.from_recorder = UniqueFd(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Sends `blocks` blocks at the pace of a board `run.ppm` off, noting how
// late it ever sent one. Whoever records from the source is stopped with the
// last block, while the audio waiting lasts: a board that stops sending
// while someone records runs the source dry, an underrun that would be the
// run's end, not the source's (the boards end some 60 ms apart).
void play(SourceRun& run, std::uint64_t blocks) {
  const auto start = Clock::now();
  const Payload silence{};
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const auto due = start + block_due_after(i, run.ppm);
    std::this_thread::sleep_until(due);
    run.latest = std::max(run.latest, Clock::now() - due);
    const bool tone = !run.edges || i % kToneEvery >= kToneEvery / 2;
    if (run.edges && i % kToneEvery == kToneEvery / 2) run.onsets.push_back(Clock::now());
    if (!run.board->send_block(tone ? tone_block(i) : silence)) throw std::runtime_error("a pty took no block");
    run.board->take_echo();
  }
  if (run.recorder) run.recorder->send_signal(SIGINT);
}

// When each tone was first heard on `fd`: the first loud sample after half
// a second of quiet ones.
void listen(int fd, std::vector<Clock::time_point>& heard, const std::atomic<bool>& done) {
  std::uint8_t buf[4096];
  std::uint64_t quiet = 0;
  while (!done) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    const auto now = Clock::now();
    for (ssize_t i = 0; i + 3 < n; i += 4) {
      const int left = static_cast<std::int16_t>(buf[i] | buf[i + 1] << 8);
      if (std::abs(left) < 500) {
        ++quiet;
        continue;
      }
      if (quiet >= 8000) heard.push_back(now);
      quiet = 0;
    }
  }
}

// Each tone heard, less when its first block was sent: the last onset sent
// before it was heard.
std::vector<double> latencies_ms(const std::vector<Clock::time_point>& sent, const std::vector<Clock::time_point>& heard) {
  std::vector<double> ms;
  for (const auto& h : heard) {
    const auto after = std::upper_bound(sent.begin(), sent.end(), h);
    if (after == sent.begin()) continue;
    const double d = duration<double, std::milli>(h - *(after - 1)).count();
    if (d < 1000) ms.push_back(d);
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// The latency a run's tones were heard with, and its own word on its buffer.
SourceLatency latency_of(const SourceRun& run, const std::string& latency, double target_ms) {
  SourceLatency l;
  l.latency = latency;
  l.target_ms = target_ms;
  const auto ms = latencies_ms(run.onsets, run.heard);
  if (!ms.empty()) {
    Percentiles p;
    p.count = ms.size();
    p.p50 = ms[ms.size() / 2];
    p.p99 = ms.back();
    l.heard = p;
  }
  l.held = source_report(read_text(run.dir + "/stderr"));
  return l;
}

// The target of a --latency such as "40ms", or the default's for none.
double target_ms_of(const std::string& latency) {
  if (latency.empty()) return static_cast<double>(SourceFeed::kDefaultTarget.count());
  const double n = std::stod(latency);
  return latency.ends_with("ms") ? n : n * 1000;
}

double stop(Process& p, const std::string& what) {
  p.send_signal(SIGINT);
  const auto ended = p.wait(milliseconds(15000));
  if (!ended || !ended->exited) throw std::runtime_error(what + " did not end on SIGINT");
  return ended->cpu_seconds;
}

}  // namespace

void measure_source(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  if (find_program(tools.bin_dir + "/blocksource").empty()) throw std::runtime_error("no blocksource built");
  if (const std::string why = SoundServer::unavailable(); !why.empty()) throw std::runtime_error(why);
  const std::uint64_t blocks = static_cast<std::uint64_t>(set.source_s * 125);
  const std::string latency = set.source_latency;  // the "default" sources' --latency, if any
  note("blocksource on a sound server of its own, " + fmt("%.0f", set.source_s) +
       " s at -1000, 0 and +1000 ppm" + (latency.empty() ? "" : " with --latency=" + latency) +
       ", beside blockrec alone, and at --latency=" + kShortLatency + " on another server");
  SoundServer server(tmp.sub("sound"));
  if (!server.ready()) throw std::runtime_error(server.why_not());
  SoundServer short_server(tmp.sub("sound-short"));
  if (!short_server.ready()) throw std::runtime_error(short_server.why_not());

  std::vector<std::unique_ptr<SourceRun>> sources;
  const std::pair<long, const char*> offsets[] = {{-1000, "ttySLOW"}, {0, "ttySAME"}, {1000, "ttyFAST"}};
  for (const auto& [ppm, board] : offsets) {
    sources.push_back(
        start_program("blocksource", tmp.sub("source" + std::to_string(ppm)), board, tools, server, latency));
    sources.back()->ppm = ppm;
  }
  auto edges = start_program("blocksource", tmp.sub("source-edges"), "ttyEDGES", tools, server, latency);
  edges->edges = true;
  auto short_edges =
      start_program("blocksource", tmp.sub("source-edges-short"), "ttyEDGES", tools, short_server, kShortLatency);
  short_edges->edges = true;
  auto alone = start_program("blockrec", tmp.sub("source-blockrec"), "ttyALONE", tools, server);
  for (auto& s : sources) start_recorder(*s, server);
  start_recorder(*edges, server);
  start_recorder(*short_edges, short_server);

  std::atomic<bool> done{false};
  std::thread listener(listen, edges->from_recorder.get(), std::ref(edges->heard), std::cref(done));
  std::thread short_listener(listen, short_edges->from_recorder.get(), std::ref(short_edges->heard), std::cref(done));
  {
    std::vector<std::thread> players;
    for (auto& s : sources) players.emplace_back(play, std::ref(*s), blocks);
    players.emplace_back(play, std::ref(*edges), blocks);
    players.emplace_back(play, std::ref(*short_edges), blocks);
    players.emplace_back(play, std::ref(*alone), blocks);
    for (auto& t : players) t.join();
  }
  for (auto& s : sources) stop(*s->recorder, "pw-record");
  stop(*edges->recorder, "pw-record");
  stop(*short_edges->recorder, "pw-record");
  done = true;
  listener.join();
  short_listener.join();

  const double audio_s = static_cast<double>(blocks) * 0.008;
  std::vector<double> cpu;
  for (auto& s : sources) cpu.push_back(stop(*s->program, "blocksource"));
  stop(*edges->program, "blocksource");
  stop(*short_edges->program, "blocksource");
  const double alone_cpu = stop(*alone->program, "blockrec");
  r.source_cpu = {cpu[1] * 1000.0 / audio_s, alone_cpu * 1000.0 / audio_s};
  r.source_target_ms = target_ms_of(latency);
  r.source_target = latency.empty() ? "default" : "--latency=" + latency;
  for (auto& s : sources) {
    if (auto held = source_report(read_text(s->dir + "/stderr"))) r.source_buffer[s->ppm] = *held;
    r.source_sent_late_ms[s->ppm] = duration<double, std::milli>(s->latest).count();
  }
  r.source_latencies.push_back(latency_of(*edges, r.source_target, r.source_target_ms));
  r.source_latencies.push_back(
      latency_of(*short_edges, std::string("--latency=") + kShortLatency, target_ms_of(kShortLatency)));
}
