#include <stdexcept>
#include <vector>

#include "observe.h"
#include "run.h"
#include "streams.h"

void measure_idle(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  note("CPU while the device is absent, unplugged or silent, " + fmt("%.1f", set.idle_s) + " s");
  // The tries to open the device are written down as they are made (a wait
  // is said once, not at every try).
  StartOptions absent_opt;
  absent_opt.plugged = false;
  absent_opt.count_opens = true;
  StartOptions unplugged_opt;
  unplugged_opt.count_opens = true;
  auto absent = start_subject(Program::blockpipe, "absent blockpipe", tmp.sub("idle-absent"), tools, absent_opt);
  auto pipe =
      start_subject(Program::blockpipe, "unplugged blockpipe", tmp.sub("idle-blockpipe"), tools, unplugged_opt);
  auto rec = start_subject(Program::blockrec, "unplugged blockrec", tmp.sub("idle-blockrec"), tools, unplugged_opt);
  auto silent_pipe = start_subject(Program::blockpipe, "silent blockpipe", tmp.sub("idle-silent-blockpipe"), tools);
  auto silent_rec = start_subject(Program::blockrec, "silent blockrec", tmp.sub("idle-silent-blockrec"), tools);
  StartOptions drawn;
  drawn.stderr_on_terminal = true;
  auto silent_drawn = start_subject(Program::blockrec, "silent blockrec, status line drawn",
                                    tmp.sub("idle-silent-drawn"), tools, drawn);
  const std::vector<Subject*> all{absent.get(),     pipe.get(),       rec.get(),
                                  silent_pipe.get(), silent_rec.get(), silent_drawn.get()};
  const std::vector<Subject*> fed{pipe.get(), rec.get(), silent_pipe.get(), silent_rec.get(), silent_drawn.get()};

  send_paced(fed, std::vector<std::uint64_t>(fed.size(), kUnpluggedAfterBlocks));
  for (const Subject* s : fed) {
    if (!s->board->wait_until_taken(milliseconds(10000))) {
      throw std::runtime_error(s->label + ": the blocks before the window were not taken");
    }
  }
  pipe->board->unplug();
  rec->board->unplug();
  for (const Subject* s : {absent.get(), pipe.get(), rec.get()}) {
    const char* line = s == absent.get() ? "Waiting for device" : "Device disconnected, retrying...";
    if (!wait_for_text(s->stderr_path(), line, milliseconds(10000))) {
      throw std::runtime_error(s->label + ": no \"" + line + "\" line; stderr: " + read_text(s->stderr_path()));
    }
  }
  auto attempts = [](const Subject& s) { return s.opens(); };
  std::vector<double> before;
  std::vector<int> tries_before;
  for (const Subject* s : all) {
    before.push_back(cpu_seconds_of(s->target));
    tries_before.push_back(attempts(*s));
  }
  const auto t0 = Clock::now();
  sleep_seconds(set.idle_s);
  std::vector<double> after;
  for (const Subject* s : all) after.push_back(cpu_seconds_of(s->target));
  const double window = seconds_between(t0, Clock::now());
  std::vector<Results::Idle> idle;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (before[i] < 0 || after[i] < 0) throw std::runtime_error("cannot read the CPU-time clock");
    const double cpu_ms = (after[i] - before[i]) * 1000.0;
    idle.push_back({cpu_ms / window, cpu_ms, attempts(*all[i]) - tries_before[i]});
  }
  r.idle_absent_pipe = idle[0];
  r.idle_unplugged_pipe = idle[1];
  r.idle_unplugged_rec = idle[2];
  r.idle_silent_pipe = idle[3];
  r.idle_silent_rec = idle[4];
  r.idle_silent_rec_drawn = idle[5];

  finish_all(all);
  count_checked(r, all);
}
