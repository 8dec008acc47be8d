// Where the CPU goes at the board's pace: blockpipe, blockrec recording WAV
// and recording FLAC, blocksource recording WAV while pw-record records its
// source, and cat, side by side, each on a board of its own. First their
// CPU once started, from each process's CPU-time clock, split into user and
// system time by perf's samples of where each was; then, under strace,
// their system calls per block by kind.
//
// The kernel's own split (wait4's rusage) is no use here: it samples at its
// tick, 250 times a second, and a program that runs 5 ms a second is seen
// at a dozen ticks in 10 s. perf samples every CPU this benchmark may run
// on every 123.457 us, whatever runs there: a sampler of each program's
// own would be switched in and out with it at every block, and would cost
// the program more than it measures. The period is no fraction of the 8 ms
// between blocks, so the samples fall at another point of each block's
// work: at 200 us, 40 to a block, they fell at the same point every time,
// and cat was seen in its own code at none of them.
#include <sched.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "observe.h"
#include "run.h"
#include "sound_server.h"

namespace {

std::vector<Case> cases_on(const SoundServer* server) {
  StartOptions flac;
  flac.program_args = {"-o", "capture.flac"};
  std::vector<Case> cases{
      {"blockpipe", Program::blockpipe, {}},
      {"blockrec (WAV)", Program::blockrec, {}},
      {"blockrec (FLAC)", Program::blockrec, flac},
  };
  if (server) {
    StartOptions offered;
    offered.sound_server = server;
    cases.push_back({"blocksource (WAV, its source recorded)", Program::blocksource, offered});
  }
  cases.push_back({"cat", Program::cat, {}});
  return cases;
}

constexpr const char* kSamplePeriodNs = "123457";

// The CPUs this process may run on, and so the programs it starts: "8,9,10".
std::string own_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot read the CPU affinity");
  std::string list;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(cpu);
  }
  return list;
}

// perf sampling where the CPUs of `own_cpus()` are, into `data`, until SIGINT.
std::unique_ptr<Process> sample(const Tools& tools, const std::string& data) {
  Launch launch;
  launch.args = {tools.perf, "record", "-q", "-a", "-C", own_cpus(), "-e", "cpu-clock", "-c", kSamplePeriodNs,
                 "-o", data};
  launch.stderr_path = data + ".stderr";
  return std::make_unique<Process>(launch);
}

// The threads of process `pid` now.
std::set<pid_t> threads_now(pid_t pid) {
  std::set<pid_t> tids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    tids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return tids;
}

// perf report's lines "  27.51%    19963:blockrec  [kernel.kallsyms]": the
// share of all the samples in `data` that each thread took in each binary.
struct SampleLine {
  double percent = 0;
  pid_t tid = 0;
  std::string dso;
};

std::vector<SampleLine> sample_lines(const Tools& tools, const std::string& data) {
  const std::string report = data + ".txt";
  Launch launch;
  launch.args = {tools.perf, "report", "-i", data, "--stdio", "--sort", "pid,dso", "-q"};
  launch.stdout_path = report;
  launch.stderr_path = report + ".stderr";
  Process p(launch);
  const auto ended = p.wait(milliseconds(120000));
  if (!ended || !ended->exited || ended->code != 0) throw std::runtime_error("perf report failed on " + data);
  std::vector<SampleLine> found;
  std::istringstream lines(read_text(report));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    SampleLine s;
    long tid = 0;
    if (!(fields >> s.percent) || fields.get() != '%' || !(fields >> tid) || fields.get() != ':') continue;
    s.tid = static_cast<pid_t>(tid);
    for (std::string f; fields >> f;) s.dso = f;
    found.push_back(s);
  }
  return found;
}

// The share of the samples of `threads` taken in the kernel.
double kernel_share(const std::vector<SampleLine>& lines, const std::set<pid_t>& threads) {
  double all = 0, kernel = 0;
  for (const SampleLine& s : lines) {
    if (threads.count(s.tid) == 0) continue;
    all += s.percent;
    if (s.dso.rfind("[kernel", 0) == 0) kernel += s.percent;
  }
  if (all <= 0) throw std::runtime_error("perf took no samples of a program");
  return kernel / all;
}

// Why blocksource cannot be measured here; empty when it can.
std::string why_no_source(const Tools& tools) {
  if (find_program(tools.bin_dir + "/blocksource").empty()) return "no blocksource built";
  return SoundServer::unavailable();
}

}  // namespace

void measure_cpu_shares(const Tools& tools, const TempDir& tmp, const Settings& set, Results& r) {
  if (tools.perf.empty()) throw std::runtime_error("perf is not installed");
  const std::uint64_t n = set.pace_blocks;
  note("where the CPU goes, " + fmt("%.1f", static_cast<double>(n) * 0.008) +
       " s of audio, then strace over " + std::to_string(set.strace_blocks) + " blocks and over twice as many");
  std::unique_ptr<SoundServer> server;
  if (const std::string why = why_no_source(tools); !why.empty()) {
    r.failures.push_back("where the CPU goes, blocksource: " + why);
  } else {
    server = std::make_unique<SoundServer>(tmp.sub("cpu-sound"));
    if (!server->ready()) throw std::runtime_error(server->why_not());
  }
  const std::vector<Case> cases = cases_on(server.get());

  std::vector<std::unique_ptr<Subject>> subjects;
  std::vector<Subject*> all;
  for (const Case& c : cases) {
    const std::string label = "cpu " + c.name;
    subjects.push_back(start_subject(c.program, label, tmp.sub(folder_name(label)), tools, c.options));
    all.push_back(subjects.back().get());
  }
  const std::string samples = tmp.sub("cpu-perf") + "/perf.data";
  auto sampler = sample(tools, samples);
  sleep_seconds(0.5);  // for perf to be there
  std::vector<double> before;
  for (const Subject* s : all) before.push_back(cpu_seconds_of(s->target));
  send_paced(all, std::vector<std::uint64_t>(all.size(), n));
  sleep_seconds(0.1);  // for the last block to be through
  std::vector<double> used;
  std::vector<std::set<pid_t>> threads;
  for (std::size_t i = 0; i < all.size(); ++i) {
    used.push_back(cpu_seconds_of(all[i]->target) - before[i]);
    threads.push_back(threads_now(all[i]->target));
  }
  sampler->send_signal(SIGINT);
  if (!sampler->wait(milliseconds(30000))) throw std::runtime_error("perf record did not end on SIGINT");
  finish_all(all);
  count_checked(r, all);

  const double audio_s = static_cast<double>(n) * duration<double>(kBlockPeriod).count();
  const auto calls = calls_per_block(cases, tools, tmp, set.strace_blocks, r);
  const auto lines = sample_lines(tools, samples);
  r.cpu_shares.clear();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double ms = used[i] * 1000.0 / audio_s;
    const double kernel = kernel_share(lines, threads[i]);
    r.cpu_shares.push_back({cases[i].name, ms * (1 - kernel), ms * kernel, calls[i]});
  }
}
