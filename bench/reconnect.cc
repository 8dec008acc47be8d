#include <termios.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "observe.h"
#include "run.h"

namespace {

// How long the board stays unplugged each time.
constexpr auto kUnplugged = milliseconds(300);

// The time from plugging `s`'s board back in to the program having the new
// port open and raw, after it saw the old one go.
double replug_delay_ms(Subject& s, int lost_so_far) {
  s.board->unplug();
  if (!wait_for_text(s.stderr_path(), "Device disconnected, retrying...", milliseconds(10000), lost_so_far + 1)) {
    throw std::runtime_error(s.label + ": no \"Device disconnected\" line");
  }
  std::this_thread::sleep_for(kUnplugged);
  s.board->plug();
  const auto plugged = Clock::now();
  while ((s.board->line_settings().c_lflag & ICANON) != 0) {
    if (Clock::now() - plugged > milliseconds(10000)) throw std::runtime_error(s.label + ": never back");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return duration<double, std::milli>(Clock::now() - plugged).count();
}

}  // namespace

void measure_reconnect(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  note("reconnect delay, " + std::to_string(set.replugs) + " replugs each");
  auto pipe = start_subject(Program::blockpipe, "replugged blockpipe", tmp.sub("replug-blockpipe"), tools);
  auto rec = start_subject(Program::blockrec, "replugged blockrec", tmp.sub("replug-blockrec"), tools);
  for (Subject* s : {pipe.get(), rec.get()}) {
    std::vector<double>& ms = r.reconnect_ms[s->program];
    for (int i = 0; i < set.replugs; ++i) ms.push_back(replug_delay_ms(*s, i));
    std::sort(ms.begin(), ms.end());
  }
  finish_all({pipe.get(), rec.get()});
}
