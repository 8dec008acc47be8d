#include <algorithm>
#include <cmath>
#include <vector>

#include "observe.h"
#include "run.h"
#include "streams.h"

namespace {

Percentiles latency_of(const Subject& s, std::uint64_t skip) {
  const auto& readable = s.out->times();
  std::vector<double> us;
  const std::size_t n = std::min(readable.size(), s.written.size());
  for (std::size_t i = static_cast<std::size_t>(skip); i < n; ++i) {
    us.push_back(duration<double, std::micro>(readable[i] - s.written[i]).count());
  }
  Percentiles p;
  p.count = us.size();
  if (us.empty()) return p;
  std::sort(us.begin(), us.end());
  auto rank = [&](double q) {
    const auto at = static_cast<std::size_t>(std::ceil(q * static_cast<double>(us.size())));
    return us[std::clamp<std::size_t>(at, 1, us.size()) - 1];
  };
  p.p50 = rank(0.50);
  p.p99 = rank(0.99);
  return p;
}

}  // namespace

void measure_real_pace(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  const std::uint64_t n = set.pace_blocks;
  note("real pace, " + fmt("%.1f", static_cast<double>(n) * 0.008) + " s of audio");
  StartOptions opt;
  opt.max_times = static_cast<std::size_t>(n);
  opt.watch_backlog = true;
  auto pipe = start_subject(Program::blockpipe, "pace blockpipe", tmp.sub("pace-blockpipe"), tools, opt);
  auto rec = start_subject(Program::blockrec, "pace blockrec", tmp.sub("pace-blockrec"), tools, opt);
  auto cat = start_subject(Program::cat, "pace cat", tmp.sub("pace-cat"), tools, opt);
  StartOptions drawn = opt;
  drawn.stderr_on_terminal = true;
  auto line = start_subject(Program::blockrec, "pace blockrec (status line)", tmp.sub("pace-blockrec-line"),
                            tools, drawn);
  StartOptions flac = opt;
  flac.program_args = {"-o", "capture.flac"};
  auto encoded = start_subject(Program::blockrec, "pace blockrec (FLAC)", tmp.sub("pace-blockrec-flac"), tools, flac);
  StartOptions metrics = opt;
  const std::string metrics_dir = tmp.sub("pace-blockrec-metrics");
  metrics.program_args = {"--metrics=" + metrics_dir};
  auto counted = start_subject(Program::blockrec, "pace blockrec (--metrics)", metrics_dir, tools, metrics);
  const std::vector<Subject*> all{pipe.get(), rec.get(), cat.get(), line.get(), encoded.get(), counted.get()};

  // What each used to start and set up the port, before the first block.
  std::vector<double> start_up;
  for (const Subject* s : all) start_up.push_back(cpu_seconds_of(s->target));
  send_paced(all, {n, n, n, n, n, n});
  finish_all(all);
  count_checked(r, all);

  const double audio_s = static_cast<double>(n) * duration<double>(kBlockPeriod).count();
  std::vector<double> per_s, after_start;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const double total = all[i]->process->ended()->cpu_seconds;
    per_s.push_back(total * 1000.0 / audio_s);
    after_start.push_back((total - std::max(start_up[i], 0.0)) * 1000.0 / audio_s);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    r.pace_cpu[all[i]->program] = per_s[i];
    r.pace_cpu_after_start[all[i]->program] = after_start[i];
    r.backlog[all[i]->program] = all[i]->deepest_backlog;
  }
  r.pace_cpu_status_line = {per_s[3], after_start[3]};
  r.pace_cpu_flac = {per_s[4], after_start[4]};
  r.pace_cpu_metrics = {per_s[5], after_start[5]};
  r.latency[Program::blockpipe] = latency_of(*pipe, set.latency_skip);
  r.latency[Program::cat] = latency_of(*cat, set.latency_skip);
}

void measure_slow_disk(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  const std::uint64_t n = set.slow_disk_blocks;
  note("blockrec with fdatasync 300 ms slower, with and without a new file every second, " +
       fmt("%.1f", static_cast<double>(n) * 0.008) + " s of audio");
  StartOptions opt;
  opt.watch_backlog = true;
  opt.wrapper = {find_program("env"), "LD_PRELOAD=" CAPTURE_SLOW_SYNC_LIB, "CAPTURE_SLOW_SYNC_MS=300"};
  auto rec = start_subject(Program::blockrec, "slow-disk blockrec", tmp.sub("slow-disk"), tools, opt);
  // The same, with a file finished and another begun every second.
  opt.program_args = {"--split", "1s", "-o", "%H%M%S.wav"};
  auto split = start_subject(Program::blockrec, "slow-disk blockrec --split 1s", tmp.sub("slow-disk-split"), tools, opt);
  send_paced({rec.get(), split.get()}, {n, n});
  finish_all({rec.get(), split.get()});
  count_checked(r, {rec.get(), split.get()});
  r.slow_disk_backlog = rec->deepest_backlog;
  r.split_backlog = split->deepest_backlog;
}
