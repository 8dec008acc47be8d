#include <atomic>
#include <thread>
#include <vector>

#include "block_pattern.h"
#include "run.h"
#include "streams.h"

namespace {

void flood_writer(Subject& s, const std::atomic<bool>& stop, std::atomic<bool>& failed) {
  std::vector<std::uint8_t> chunk(kFloodChunkBlocks * kBlockSize);
  while (!stop.load(std::memory_order_relaxed)) {
    for (std::size_t b = 0; b < kFloodChunkBlocks; ++b) {
      frame_of(s.sent + b, chunk.data() + b * kBlockSize);
    }
    if (!write_all(s.board->master(), chunk.data(), chunk.size(), Clock::now() + milliseconds(10000))) {
      failed = true;
      return;
    }
    s.sent += kFloodChunkBlocks;
  }
}

}  // namespace

void measure_flood(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  note("flood throughput, " + fmt("%.1f", set.flood_window_s) + " s window");
  auto pipe = start_subject(Program::blockpipe, "flood blockpipe", tmp.sub("flood-blockpipe"), tools);
  auto rec = start_subject(Program::blockrec, "flood blockrec", tmp.sub("flood-blockrec"), tools);
  auto cat = start_subject(Program::cat, "flood cat", tmp.sub("flood-cat"), tools);
  const std::vector<Subject*> all{pipe.get(), rec.get(), cat.get()};

  std::atomic<bool> stop{false};
  std::atomic<bool> failed[3] = {false, false, false};
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < all.size(); ++i) {
    writers.emplace_back([&, i] { flood_writer(*all[i], stop, failed[i]); });
  }
  sleep_seconds(set.flood_warmup_s);
  std::vector<std::uint64_t> before;
  for (const Subject* s : all) before.push_back(delivered_bytes(*s));
  const auto t0 = Clock::now();
  sleep_seconds(set.flood_window_s);
  std::vector<std::uint64_t> after;
  for (const Subject* s : all) after.push_back(delivered_bytes(*s));
  const auto t1 = Clock::now();
  stop = true;
  for (std::thread& w : writers) w.join();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (failed[i]) report_problem(*all[i], "the pty stopped taking bytes during the flood");
  }

  finish_all(all);
  count_checked(r, all);
  const double window = seconds_between(t0, t1);
  for (std::size_t i = 0; i < all.size(); ++i) {
    r.flood[all[i]->program] = static_cast<double>(after[i] - before[i]) /
                               static_cast<double>(delivered_unit(*all[i])) / window;
  }
}
