// source_clicks: counts the clicks in what an application records from
// blocksource's source, and sets them beside the gaps the source counted.
//
//   source_clicks [--minutes M] [--ppm P] [--bin DIR] [--keep DIR] [--profile] [--one-recorder]
//   source_clicks --check FILE
//
// A sound server of its own (sound_server.h), blocksource (from DIR, by
// default this program's folder) on a simulated board that sends the test
// tone (test_tone.h) for M minutes (default 5) at the pace of a crystal P ppm
// off (default 0), and two pw-records recording the source into files all
// the while (a click in both at once is the source's or the sound server's,
// a click in one alone that recorder's own). The recording is then checked against the tone window by window
// (tone_clicks.h), and each click is listed with its time and how many
// frames were lost or inserted, beside blocksource's own summary of what it
// counted. Run it as it is for a quiet machine, and beside a load (for
// instance `stress-ng --cpu 15 --io 2`, both under one taskset) for a busy
// one. --keep DIR keeps the recording, blocksource's stderr and the sound
// server's logs in DIR; --profile runs PipeWire's pw-profiler beside them,
// into DIR/profiler.log: each cycle of the graph, with every node's times;
// --one-recorder leaves the second recorder out.
//
// --check FILE checks a recording made before (a WAV file of the tone) and
// lists its clicks.
//
// Exit status 0 when the run was made and measured, whatever it found; 1
// when it could not be; 2 for a usage error.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board_pace.h"
#include "observe.h"
#include "process.h"
#include "pty_device.h"
#include "sound_server.h"
#include "source_report.h"
#include "temp_dir.h"
#include "test_tone.h"
#include "tone_clicks.h"

namespace {

struct Options {
  double minutes = 5;
  long ppm = 0;
  std::string bin;
  std::string keep;
  bool profile = false;
  bool one_recorder = false;
  std::string check;  // a recording to check alone
};

std::string own_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

bool read_options(int argc, char** argv, Options& o) {
  o.bin = own_folder();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--profile") {
      o.profile = true;
      continue;
    }
    if (a == "--one-recorder") {
      o.one_recorder = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (a == "--minutes") {
      o.minutes = std::atof(value);
    } else if (a == "--ppm") {
      o.ppm = std::atol(value);
    } else if (a == "--bin") {
      o.bin = value;
    } else if (a == "--keep") {
      o.keep = value;
    } else if (a == "--check") {
      o.check = value;
    } else {
      return false;
    }
  }
  return o.minutes > 0;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The 16-bit samples of a WAV file's data chunk (to the file's end when
// the chunk's size was never written).
std::vector<std::int16_t> wav_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 12;
  while (at + 8 <= b.size() && !(b[at] == 'd' && b[at + 1] == 'a' && b[at + 2] == 't' && b[at + 3] == 'a')) {
    at += 8 + le32(b, at + 4);
  }
  if (at + 8 > b.size()) throw std::runtime_error(path + " holds no audio");
  std::size_t size = le32(b, at + 4);
  at += 8;
  if (size == 0 || size > b.size() - at) size = b.size() - at;
  std::vector<std::int16_t> samples(size / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(b[at + 2 * i] | b[at + 2 * i + 1] << 8);
  }
  return samples;
}

void stop(Process& p, const char* what) {
  p.send_signal(SIGINT);
  if (!p.wait(milliseconds(15000))) throw std::runtime_error(std::string(what) + " did not end on SIGINT");
}

// The tone, block by block at the pace of a board `ppm` off, for `blocks`.
void play(PtyDevice& board, long ppm, std::uint64_t blocks) {
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < blocks; ++i) {
    std::this_thread::sleep_until(start + block_due_after(i, ppm));
    if (!board.send_block(tone_block(i))) throw std::runtime_error("the board's pty took no block");
    board.take_echo();
  }
}

void report(const ToneClicks& found, const std::string& err) {
  std::printf("recorded %.1f s of the tone (from %.2f s), left %.3f Hz, right %.3f Hz\n",
              static_cast<double>(found.looked_at) / 16000, static_cast<double>(found.began) / 16000, found.left_hz,
              found.right_hz);
  for (const ToneClick& c : found.clicks) {
    std::printf("  click at %9.3f s, %5.1f ms broken, %+ld frames%s\n", static_cast<double>(c.frame) / 16000,
                static_cast<double>(c.frames) / 16, c.shift, c.silence ? ", silence" : "");
  }
  std::printf("clicks found: %zu\n", found.clicks.size());
  const auto counted = source_report(err);
  if (!counted) {
    std::printf("blocksource said no summary\n");
    return;
  }
  std::printf("blocksource counted: %llu underruns, %llu overruns, %llu missed cycles, %llu late cycles, %llu rate "
              "jumps (buffer %.0f to %.0f ms, mean %.0f)\n",
              counted->underruns, counted->overruns, counted->missed_cycles, counted->late_cycles, counted->rate_jumps,
              counted->least_ms, counted->most_ms, counted->mean_ms);
}

// The clicks of `a` that `b` has too, at the same time of the source's
// audio: both recordings' tone began with the same cycle of the source, so
// their times from there are compared, within 30 ms.
std::size_t clicks_in_both(const ToneClicks& a, const ToneClicks& b) {
  std::size_t both = 0;
  for (const ToneClick& x : a.clicks) {
    const double at = static_cast<double>(x.frame) - static_cast<double>(a.began);
    for (const ToneClick& y : b.clicks) {
      if (std::abs(static_cast<double>(y.frame) - static_cast<double>(b.began) - at) <= 480) {
        ++both;
        break;
      }
    }
  }
  return both;
}

int run(const Options& o) {
  if (const std::string why = SoundServer::unavailable(); !why.empty()) throw std::runtime_error(why);
  TempDir tmp;
  const std::string dir = o.keep.empty() ? tmp.path().string() : o.keep;
  std::filesystem::create_directories(dir + "/server");
  SoundServer server(dir + "/server");
  if (!server.ready()) throw std::runtime_error(server.why_not());
  PtyDevice board(dir + "/ttyCLICKS");
  Launch launch;
  launch.args = {o.bin + "/blocksource", board.path()};
  launch.env = server.env();
  launch.stderr_path = dir + "/blocksource.stderr";
  Process source(launch);
  if (!wait_for_text(launch.stderr_path, "Offering the source", milliseconds(10000))) {
    throw std::runtime_error("blocksource offered no source: " + read_text(launch.stderr_path));
  }
  // Two recorders of the same source: a click in both at once is the
  // source's or the sound server's; a click in one alone is that
  // recorder's own.
  Launch recording = server.recording("capture-board.ttyCLICKS", dir + "/heard.wav");
  recording.stderr_path = dir + "/pw-record.stderr";
  Process recorder(recording);
  Launch second = server.recording("capture-board.ttyCLICKS", dir + "/heard-too.wav");
  second.stderr_path = dir + "/pw-record-too.stderr";
  std::unique_ptr<Process> recorder_too;
  if (!o.one_recorder) recorder_too = std::make_unique<Process>(second);
  // PipeWire's profiler, when asked for: every cycle of the graph, each
  // node's times and status, into DIR/profiler.log.
  std::unique_ptr<Process> profiler;
  if (o.profile) {
    Launch p;
    p.args = {find_program("pw-profiler"), "-o", dir + "/profiler.log"};
    p.env = server.env();
    p.stdout_path = dir + "/pw-profiler.stdout";
    p.cwd = dir;  // where it leaves its plotting scripts
    profiler = std::make_unique<Process>(p);
  }
  std::fprintf(stderr, "source_clicks: %.1f minutes of the tone at %+ld ppm\n", o.minutes, o.ppm);
  play(board, o.ppm, static_cast<std::uint64_t>(o.minutes * 60 * 125));
  stop(recorder, "pw-record");
  if (recorder_too) stop(*recorder_too, "pw-record");
  if (profiler) stop(*profiler, "pw-profiler");
  stop(source, "blocksource");
  const std::string err = read_text(launch.stderr_path);
  std::fputs(err.c_str(), stderr);
  const ToneClicks heard = find_tone_clicks(wav_samples(dir + "/heard.wav"));
  std::printf("the first recorder:\n");
  report(heard, err);
  if (!recorder_too) return 0;
  const ToneClicks heard_too = find_tone_clicks(wav_samples(dir + "/heard-too.wav"));
  std::printf("the second recorder:\n");
  report(heard_too, err);
  std::printf("clicks in both recordings at once: %zu\n", clicks_in_both(heard, heard_too));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!read_options(argc, argv, o)) {
    std::fputs("Usage: source_clicks [--minutes M] [--ppm P] [--bin DIR] [--keep DIR] [--profile]\n"
               "                     [--one-recorder]\n"
               "       source_clicks --check FILE\n",
               stderr);
    return 2;
  }
  try {
    if (!o.check.empty()) {
      report(find_tone_clicks(wav_samples(o.check)), "");
      return 0;
    }
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "source_clicks: %s\n", e.what());
    return 1;
  }
}
