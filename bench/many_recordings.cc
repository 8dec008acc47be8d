// blockrec's split beside a folder of many recordings: --split 1s with
// --max-use, in a folder that already holds 100,000 finished recordings of
// its pattern, 15 minutes apart up to a day ago (some three years of
// files), beside the same without a limit in a folder of as many. The files
// are empty and the limit far off, so nothing is deleted and the folder
// stays as it is: every split costs what finding the recordings costs.
//
// From each process's CPU-time clock: the start, from exec until the first
// file is begun (the first block sent and the program quiet again), and the
// window after it, over which a new file begins every second.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <stdexcept>

#include "observe.h"
#include "run.h"
#include "unique_fd.h"

namespace {

constexpr const char* kPattern = "%Y%m%d-%H%M%S.wav";
constexpr std::time_t kFileSeconds = 15 * 60;

// `count` empty recordings of kPattern in `dir`, the newest a day old, each
// with its name's time as its modification time.
void make_recordings(const std::string& dir, std::size_t count) {
  const std::time_t newest = std::time(nullptr) - 24 * 60 * 60;
  for (std::size_t k = 0; k < count; ++k) {
    const std::time_t t = newest - static_cast<std::time_t>(k) * kFileSeconds;
    std::tm local{};
    char name[64];
    if (localtime_r(&t, &local) == nullptr || std::strftime(name, sizeof name, kPattern, &local) == 0) {
      throw std::runtime_error("cannot name a recording");
    }
    const std::string path = dir + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    const timespec times[2] = {{t, 0}, {t, 0}};
    if (!fd || ::futimens(fd.get(), times) != 0) throw std::runtime_error("cannot make " + path);
  }
}

// The CPU time of process `pid` once it has used less than half a
// millisecond in 100 ms: done with what it was doing.
double settled_cpu_seconds(pid_t pid, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  double before = cpu_seconds_of(pid);
  for (;;) {
    sleep_seconds(0.1);
    const double now = cpu_seconds_of(pid);
    if (now < 0) throw std::runtime_error("cannot read the CPU-time clock");
    if (now - before < 0.0005) return now;
    if (Clock::now() >= deadline) throw std::runtime_error("the recorder never went quiet");
    before = now;
  }
}

int files_begun(const Subject& s) {
  const std::string err = read_text(s.stderr_path());
  int n = 0;
  for (auto at = err.find("Recording into"); at != std::string::npos; at = err.find("Recording into", at + 1)) ++n;
  return n;
}

}  // namespace

void measure_many_recordings(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  const std::uint64_t n = set.split_blocks;
  note("blockrec --split 1s beside " + std::to_string(set.recordings) + " recordings, with --max-use and without, " +
       fmt("%.1f", static_cast<double>(n) * 0.008) + " s of audio");
  const std::string limited_dir = tmp.sub("many-recordings-max-use");
  const std::string unlimited_dir = tmp.sub("many-recordings-no-limit");
  const auto made_from = Clock::now();
  make_recordings(limited_dir, set.recordings);
  make_recordings(unlimited_dir, set.recordings);
  note(fmt("%.1f s to make the folders", seconds_between(made_from, Clock::now())));

  StartOptions opt;
  opt.ready_timeout = milliseconds(120000);
  opt.program_args = {"--split", "1s", "-o", kPattern};
  auto unlimited = start_subject(Program::blockrec, "blockrec --split 1s, no limit", unlimited_dir, tools, opt);
  opt.program_args.insert(opt.program_args.begin(), "--max-use=1G");
  auto limited = start_subject(Program::blockrec, "blockrec --split 1s --max-use", limited_dir, tools, opt);
  const std::vector<Subject*> both{limited.get(), unlimited.get()};

  // The start: until the first file is begun.
  send_paced(both, {1, 1});
  std::vector<double> start;
  std::vector<int> begun;
  for (const Subject* s : both) {
    if (!s->board->wait_until_taken(opt.ready_timeout)) throw std::runtime_error(s->label + ": the first block was not taken");
    start.push_back(settled_cpu_seconds(s->target, opt.ready_timeout));
    begun.push_back(files_begun(*s));
  }

  const auto t0 = Clock::now();
  send_paced(both, {n, n}, 1);
  for (const Subject* s : both) {
    if (!s->board->wait_until_taken(opt.ready_timeout)) throw std::runtime_error(s->label + ": the blocks were not taken");
  }
  const double window_s = seconds_between(t0, Clock::now());
  std::vector<SplitCost::Run> runs;
  for (std::size_t i = 0; i < both.size(); ++i) {
    const double end = settled_cpu_seconds(both[i]->target, opt.ready_timeout);
    if (start[i] < 0) throw std::runtime_error("cannot read the CPU-time clock");
    runs.push_back({start[i] * 1000.0, (end - start[i]) * 1000.0, window_s, files_begun(*both[i]) - begun[i]});
  }
  finish_all(both);
  count_checked(r, both);
  r.split_cost = SplitCost{set.recordings, runs[0], runs[1]};
}
