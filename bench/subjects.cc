#include "subjects.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>

#include "sound_server.h"
#include "wav_header.h"

namespace {

std::vector<std::string> found_problems;

constexpr milliseconds kDrainTimeout{15000};
constexpr milliseconds kEndTimeout{30000};

// Opens the pty's slave the way cat will read it: raw, no echo, reads that
// return as soon as a byte is there (`stty raw -echo` does the same).
int open_raw_slave(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) throw std::runtime_error("cannot set " + path + " raw");
  return fd;
}

// The files a blockrec run recorded into, in order: those it said it began,
// or capture.wav alone.
std::vector<std::string> recorded_files(const std::string& err) {
  std::vector<std::string> names;
  const std::regex begun("Recording into (.*)");
  for (std::sregex_iterator m(err.begin(), err.end(), begun), end; m != end; ++m) names.push_back((*m)[1].str());
  if (names.empty()) names.push_back("capture.wav");
  return names;
}

// Feeds the audio that `path`'s header claims to `check`; returns how many
// bytes it claims, or nullopt after a problem.
std::optional<std::uint64_t> feed_claimed(const Subject& s, const std::string& path, StreamCheck& check) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t header[kWavHeaderSize];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
    report_problem(s, path + " has no whole header");
    return std::nullopt;
  }
  std::uint32_t claimed = 0;
  for (int b = 3; b >= 0; --b) claimed = (claimed << 8) | header[40 + b];
  std::vector<char> buf(1 << 20);
  std::uint64_t left = claimed;
  while (left > 0 && in.read(buf.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, buf.size())))) {
    const auto n = static_cast<std::size_t>(in.gcount());
    check.feed(reinterpret_cast<const std::uint8_t*>(buf.data()), n);
    left -= n;
  }
  if (left > 0) report_problem(s, path + "'s header claims more than it holds");
  return claimed;
}

// Feeds the audio of the FLAC file `path`, as the flac tool decodes it, to
// `check`; returns how many bytes it decodes to, or nullopt after a problem.
std::optional<std::uint64_t> feed_decoded(const Subject& s, const std::string& path, StreamCheck& check) {
  const std::string command = "flac -d -c --silent --force-raw-format --endian=little --sign=signed '" + path + "'";
  std::FILE* decoded = popen(command.c_str(), "r");
  if (decoded == nullptr) {
    report_problem(s, "cannot run flac for " + path);
    return std::nullopt;
  }
  std::vector<std::uint8_t> buf(1 << 20);
  std::uint64_t total = 0;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), decoded)) > 0; total += n) check.feed(buf.data(), n);
  if (pclose(decoded) != 0) {
    report_problem(s, "flac does not decode " + path);
    return std::nullopt;
  }
  return total;
}

void check_capture(const Subject& s) {
  const std::uint64_t want = s.sent * kPayloadSize;
  const std::string err = s.terminal ? s.terminal_output : read_text(s.stderr_path());
  StreamCheck check(false);
  std::uint64_t claimed = 0, reported = 0;
  for (const std::string& name : recorded_files(err)) {
    const std::string saved = "Saved " + name + " with ";
    const auto at = err.find(saved);
    if (at == std::string::npos) {
      report_problem(s, "no \"Saved " + name + "\" line; stderr was: " + err);
      return;
    }
    reported += std::stoull(err.substr(at + saved.size()));
    const std::string path = s.dir + "/" + name;
    const bool flac = name.size() > 5 && name.compare(name.size() - 5, 5, ".flac") == 0;
    const auto bytes = flac ? feed_decoded(s, path, check) : feed_claimed(s, path, check);
    if (!bytes) return;
    claimed += *bytes;
  }
  if (reported != want) {
    report_problem(s, "reported " + std::to_string(reported) + " bytes of audio, " + std::to_string(want) + " were sent");
  } else if (!check.ok()) {
    report_problem(s, "the recording: " + check.problem());
  } else if (claimed != want) {
    report_problem(s, "the headers claim " + std::to_string(claimed) + " bytes, " + std::to_string(want) +
                          " were sent");
  }
}

// The board's name in its folder: blocksource names its source after it, so
// each blocksource's board has a name of its own.
std::string board_name(Program program) {
  static int sources = 0;
  return program == Program::blocksource ? "ttySOURCE" + std::to_string(++sources) : "ttyBOARD";
}

// pw-record recording the source that `s` offers on `server`, into heard.wav
// in its folder, once blocksource says it offers it.
std::unique_ptr<Process> record_source(const Subject& s, const SoundServer& server, milliseconds timeout) {
  if (!wait_for_text(s.stderr_path(), "Offering the source", timeout)) {
    throw std::runtime_error(s.label + ": no source offered; stderr: " + read_text(s.stderr_path()));
  }
  const std::string device = s.board->path();
  Launch launch = server.recording("capture-board." + device.substr(device.rfind('/') + 1), s.dir + "/heard.wav");
  launch.stderr_path = s.dir + "/recorder.stderr";
  return std::make_unique<Process>(launch);
}

}  // namespace

const char* name_of(Program p) {
  switch (p) {
    case Program::blockpipe: return "blockpipe";
    case Program::blockrec: return "blockrec";
    case Program::blocksource: return "blocksource";
    case Program::cat: return "cat";
  }
  return "?";
}

Subject::~Subject() {
  if (process && !process->ended() && target > 0 && target != process->pid()) {
    ::kill(target, SIGKILL);
  }
}

int Subject::opens() const {
  std::ifstream in(dir + "/opens.txt");
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::string Subject::device_path() const {
  return board ? board->path() : dir + "/ttyABSENT";
}

std::uint64_t Subject::captured_bytes() const {
  struct stat st {};
  const auto header = static_cast<std::uint64_t>(kWavHeaderSize);
  if (::stat(capture_path().c_str(), &st) != 0 || st.st_size < 0) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return size > header ? size - header : 0;
}

void report_problem(const Subject& s, const std::string& what) {
  found_problems.push_back(s.label + ": " + what);
  std::fprintf(stderr, "PROBLEM %s: %s\n", s.label.c_str(), what.c_str());
}

const std::vector<std::string>& problems() { return found_problems; }

std::unique_ptr<Subject> start_subject(Program program, const std::string& label,
                                       const std::string& dir, const Tools& tools,
                                       const StartOptions& options) {
  auto s = std::make_unique<Subject>();
  s->program = program;
  s->label = label;
  s->dir = dir;
  if (options.plugged) {
    s->board = std::make_unique<PtyDevice>(dir + "/" + board_name(program));
    set_nonblocking(s->board->master());
  }
  if (program == Program::blockpipe || program == Program::cat) {
    s->out = std::make_unique<OutputReader>(program == Program::cat, options.max_times);
  }
  s->keep_written = options.max_times > 0;

  Launch launch;
  launch.cwd = dir;
  launch.stderr_path = s->stderr_path();
  if (options.stderr_on_terminal) {
    s->terminal = std::make_unique<PtyDevice>(dir + "/terminal");
    launch.stderr_path = s->terminal->slave_path();
  }
  int slave = -1;
  if (program == Program::cat) {
    slave = open_raw_slave(s->device_path());
    launch.args = options.wrapper;
    launch.args.push_back(tools.cat);
    launch.stdin_fd = slave;
  } else {
    launch.args = options.wrapper;
    launch.args.push_back(tools.bin_dir + "/" + name_of(program));
    launch.args.insert(launch.args.end(), options.program_args.begin(), options.program_args.end());
    if (program == Program::blocksource) launch.args.insert(launch.args.end(), {"-o", "capture.wav"});
    launch.args.push_back(s->device_path());
  }
  if (options.sound_server) launch.env = options.sound_server->env();
  if (options.count_opens) {
    launch.env.insert(launch.env.end(), {"LD_PRELOAD=" CAPTURE_DEVICE_OPENS_LIB, "CAPTURE_OPENS_OF=" + s->device_path(),
                                         "CAPTURE_OPENS_LOG=" + s->dir + "/opens.txt"});
  }
  if (s->out) launch.stdout_fd = s->out->write_end();
  s->process = std::make_unique<Process>(launch);
  if (slave >= 0) ::close(slave);
  if (s->out) {
    s->out->close_write_end();
    s->out->start();
  }

  s->target = s->process->pid();
  if (options.runs_as_wrapper_child) {
    s->target = descendant_running(s->process->pid(), program == Program::cat ? tools.cat : tools.bin_dir + "/" + name_of(program),
                                   options.ready_timeout);
    if (s->target < 0) throw std::runtime_error(label + ": the wrapped program did not start");
  }
  if (program == Program::cat && !wait_until_reading(s->target, 0, options.ready_timeout)) {
    throw std::runtime_error(label + ": cat did not start reading");
  }
  if (options.plugged && program != Program::cat &&
      !s->board->wait_until_raw(options.ready_timeout)) {
    throw std::runtime_error(label + ": the program did not set up the port; stderr: " +
                             read_text(s->stderr_path()));
  }
  if (program == Program::blocksource) {
    if (!options.sound_server) throw std::runtime_error(label + ": blocksource needs a sound server");
    s->source_recorder = record_source(*s, *options.sound_server, options.ready_timeout);
  }
  if (options.watch_backlog) {
    s->backlog_probe.reset(
        ::open(s->board->slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!s->backlog_probe) throw std::runtime_error(label + ": cannot watch the port's queue");
  }
  return s;
}

bool send_block(Subject& s, std::uint64_t index) {
  int queued = 0;
  if (s.backlog_probe && ioctl(s.backlog_probe.get(), FIONREAD, &queued) == 0 && queued > 0) {
    s.deepest_backlog = std::max(s.deepest_backlog, static_cast<std::size_t>(queued));
  }
  std::uint8_t frame[kBlockSize];
  frame_of(index, frame);
  if (!write_all(s.board->master(), frame, sizeof frame, Clock::now() + milliseconds(5000))) {
    return false;
  }
  if (s.keep_written) s.written.push_back(Clock::now());
  ++s.sent;
  return true;
}

void finish_all(const std::vector<Subject*>& subjects) {
  for (Subject* s : subjects) {
    if (s->out) {
      const std::uint64_t want = s->sent * s->out->check().unit();
      if (!s->out->wait_for_bytes(want, kDrainTimeout)) {
        report_problem(*s, "only " + std::to_string(s->out->bytes()) + " of " +
                               std::to_string(want) + " bytes came out");
      }
    } else if (s->board && s->board->plugged() && !s->board->wait_until_taken(kDrainTimeout)) {
      report_problem(*s, "did not take all the bytes sent");
    }
  }
  for (Subject* s : subjects) {
    if (s->source_recorder) s->source_recorder->send_signal(SIGINT);
    if (!s->process->ended()) ::kill(s->target, s->program == Program::blockrec ? SIGINT : SIGTERM);
  }
  for (Subject* s : subjects) {
    if (!s->process->wait(kEndTimeout)) {
      report_problem(*s, "did not end after its stop signal");
      // The program too, when it runs under a wrapper: a wrapper that died
      // first leaves it running, detached, holding its stdout open.
      if (s->target != s->process->pid()) ::kill(s->target, SIGKILL);
      s->process->send_signal(SIGKILL);
      s->process->wait(kEndTimeout);
    }
    if (s->out) {
      s->out->join();
      const std::uint64_t want = s->sent * s->out->check().unit();
      if (!s->out->check().ok()) {
        report_problem(*s, "stdout: " + s->out->check().problem());
      } else if (s->out->bytes() != want) {
        report_problem(*s, "stdout had " + std::to_string(s->out->bytes()) + " bytes, " +
                               std::to_string(want) + " were expected");
      }
    } else {
      if (s->terminal) {
        const auto shown = s->terminal->take_echo();
        s->terminal_output.assign(shown.begin(), shown.end());
      }
      check_capture(*s);
    }
  }
}
