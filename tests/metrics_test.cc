// The metrics file (--metrics) end to end: blockrec, blockpipe and
// blocksource on the simulated board, their files read back as a collector
// reads them, and checked by Prometheus's own promtool where it is
// installed; and the text and the file's replacement on their own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "audio_counters.h"
#include "board_fixture.h"
#include "exposition.h"
#include "metrics_file.h"
#include "metrics_text.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits until `path` is there with another inode than `old` (0: any).
bool wait_for_new_file(const std::string& path, ino_t old, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const ino_t now = inode_of(path);
    if (now != 0 && now != old) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A block with full-scale samples: left at +32767 in its first three frames,
// right at -32768 in its first one, quiet otherwise.
Payload loud_payload() {
  Payload p{};
  for (std::size_t frame = 0; frame < 3; ++frame) {
    p[frame * 4] = 0xFF;
    p[frame * 4 + 1] = 0x7F;
  }
  p[2] = 0x00;
  p[3] = 0x80;
  return p;
}

const std::vector<std::string> kEveryProgramsFamilies = {
    "serial_capture_blocks_received_total", "serial_capture_skipped_bytes_total",
    "serial_capture_reconnects_total",      "serial_capture_connected",
    "serial_capture_last_block_timestamp_seconds", "serial_capture_peak_dbfs",
    "serial_capture_full_scale_samples_total", "serial_capture_board_rate_offset_ppm",
    "serial_capture_board_rate_uncertainty_ppm", "serial_capture_dropped_lines_total"};
const std::vector<std::string> kFilesFamilies = {
    "serial_capture_stored_bytes_total", "serial_capture_files_saved_total", "serial_capture_filesystem_free_bytes",
    "serial_capture_filesystem_size_bytes", "serial_capture_disk_wait_max_seconds"};
const std::vector<std::string> kBlockrecFamilies = {
    "serial_capture_files_deleted_total", "serial_capture_paused_dropped_bytes_total", "serial_capture_paused",
    "serial_capture_finished_files", "serial_capture_finished_bytes"};
const std::vector<std::string> kSourceFamilies = {
    "serial_capture_source_buffer_seconds", "serial_capture_source_underruns_total",
    "serial_capture_source_overruns_total", "serial_capture_source_missed_cycles_total",
    "serial_capture_source_late_cycles_total", "serial_capture_source_rate_jumps_total",
    "serial_capture_source_consumers"};

struct ProgramCase {
  const char* name;
  std::vector<std::string> args;  // before --metrics and the board
  bool files;                     // keeps files: capture.wav
  bool streams;                   // the audio on stdout
  bool source;                    // a sound server source
  int stop_signal;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class MetricsOfEachProgram : public BoardTest, public ::testing::WithParamInterface<ProgramCase> {
 protected:
  void SetUp() override {
    if (!GetParam().source) return;
    if (const std::string why = SoundServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    server = std::make_unique<SoundServer>(dir.sub("server"));
    ASSERT_TRUE(server->ready()) << server->why_not();
  }

  std::set<std::string> expected_families() const {
    std::set<std::string> f(kEveryProgramsFamilies.begin(), kEveryProgramsFamilies.end());
    if (GetParam().files) f.insert(kFilesFamilies.begin(), kFilesFamilies.end());
    if (GetParam().files && !GetParam().source) f.insert(kBlockrecFamilies.begin(), kBlockrecFamilies.end());
    if (GetParam().streams) f.insert("serial_capture_streamed_bytes_total");
    if (GetParam().source) f.insert(kSourceFamilies.begin(), kSourceFamilies.end());
    return f;
  }

  std::unique_ptr<SoundServer> server;
};

// Each program with --metrics given a folder: the file is PROGRAM-BOARD.prom
// in it, written at the start and replaced (a new inode: a rename, never a
// rewrite in place) at the end with what the run did; every family of the
// program's and no other, each with HELP and TYPE; nothing else left in the
// folder; the program ends as it would without it.
TEST_P(MetricsOfEachProgram, TellWhatTheRunDid) {
  const ProgramCase& c = GetParam();
  const std::string folder = dir.sub("metrics");
  const std::string file = folder + "/" + c.name + "-ttyBOARD.prom";
  std::vector<std::string> args = c.args;
  args.push_back("--metrics=" + folder);
  args.push_back(board.path());
  Launch launch;
  if (server) launch.env = server->env();
  const std::time_t began = std::time(nullptr);
  auto child = start(c.name, args, launch);
  ASSERT_TRUE(board.wait_until_raw(10s)) << child->err();
  ASSERT_TRUE(wait_for_new_file(file, 0, 10s)) << "no file at the start\n" << child->err();
  const ino_t first = inode_of(file);

  constexpr int kBlocks = 50;
  for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(board.send_block(loud_payload()));
  ASSERT_TRUE(board.wait_until_taken(5s));
  if (c.streams) {
    ASSERT_TRUE(child->wait_for_stdout(kBlocks * kPayloadSize, 5s));
  }
  std::this_thread::sleep_for(100ms);  // the last block through the program
  child->send_signal(c.stop_signal);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status) << "still running";
  if (c.stop_signal == SIGTERM && c.streams) {
    EXPECT_FALSE(status->exited) << child->err();
    EXPECT_EQ(SIGTERM, status->signal);
  } else {
    EXPECT_TRUE(status->exited && status->code == 0) << child->err();
  }

  EXPECT_NE(first, inode_of(file)) << "not replaced by a rename";
  EXPECT_EQ(std::set<std::string>{fs::path(file).filename().string()}, files_in(folder));
  const Exposition e = read_exposition(read_text(file), "ttyBOARD");
  EXPECT_EQ(std::vector<std::string>{}, e.faults);
  std::set<std::string> families;
  for (const auto& [name, type] : e.types) families.insert(name);
  EXPECT_EQ(expected_families(), families);
  EXPECT_EQ("", promtool_faults(file));

  EXPECT_EQ(kBlocks, e.value("serial_capture_blocks_received_total"));
  EXPECT_EQ(0, e.value("serial_capture_skipped_bytes_total"));
  EXPECT_EQ(0, e.value("serial_capture_reconnects_total"));
  EXPECT_EQ(1, e.value("serial_capture_connected"));
  EXPECT_EQ(3 * kBlocks, e.value("serial_capture_full_scale_samples_total{channel=\"left\"}"));
  EXPECT_EQ(kBlocks, e.value("serial_capture_full_scale_samples_total{channel=\"right\"}"));
  EXPECT_NEAR(0, e.value("serial_capture_peak_dbfs{channel=\"left\"}"), 0.001);
  EXPECT_EQ(0, e.value("serial_capture_peak_dbfs{channel=\"right\"}"));
  const double last_block = e.value("serial_capture_last_block_timestamp_seconds");
  EXPECT_GE(last_block, static_cast<double>(began));
  EXPECT_LE(last_block, static_cast<double>(std::time(nullptr) + 1));
  EXPECT_EQ("NaN", e.samples.at("serial_capture_board_rate_offset_ppm"));
  EXPECT_EQ(0, e.value("serial_capture_dropped_lines_total"));
  if (c.streams) {
    EXPECT_EQ(child->out().size(), e.value("serial_capture_streamed_bytes_total"));
  }
  if (c.files) {
    const auto wav = capture_bytes();
    EXPECT_EQ(wav_data(wav).size(), e.value("serial_capture_stored_bytes_total"));
    EXPECT_EQ(kBlocks * kPayloadSize, e.value("serial_capture_stored_bytes_total"));
    EXPECT_EQ(1, e.value("serial_capture_files_saved_total"));
    EXPECT_GT(e.value("serial_capture_filesystem_size_bytes"), e.value("serial_capture_filesystem_free_bytes"));
    EXPECT_GE(e.value("serial_capture_disk_wait_max_seconds"), 0);
    if (!c.source) {
      EXPECT_EQ(1, e.value("serial_capture_finished_files"));
      EXPECT_EQ(wav.size(), e.value("serial_capture_finished_bytes"));
      EXPECT_EQ(0, e.value("serial_capture_paused"));
    }
  }
  if (c.source) {
    EXPECT_EQ(0, e.value("serial_capture_source_consumers"));
  }
}

INSTANTIATE_TEST_SUITE_P(, MetricsOfEachProgram,
                         ::testing::Values(ProgramCase{"blockrec", {}, true, false, false, SIGINT},
                                           ProgramCase{"blockpipe", {}, false, true, false, SIGTERM},
                                           ProgramCase{"blocksource", {"-o", "capture.wav"}, true, false, true, SIGINT}),
                         [](const auto& param) { return std::string(param.param.name); });

class Metrics : public BoardTest {};

// blocksource counts the applications recording from its source: one
// pw-record (a link per channel) is one consumer; none once it is gone.
TEST_F(Metrics, BlocksourceCountsTheApplicationsRecordingFromItsSource) {
  if (const std::string why = SoundServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
  SoundServer server(dir.sub("server"));
  ASSERT_TRUE(server.ready()) << server.why_not();
  const std::string file = dir / "source.prom";
  Launch launch;
  launch.env = server.env();
  auto source = start("blocksource", {"--metrics=" + file, board.path()}, launch);
  ASSERT_TRUE(source->wait_for_stderr("Offering the source \"Capture board (ttyBOARD)\"\n", 10s)) << source->err();
  ASSERT_TRUE(wait_for_new_file(file, 0, 10s));
  ChildProcess recorder(server.recording("capture-board.ttyBOARD", dir / "heard.wav"));
  const auto deadline = Clock::now() + 10s;
  while (!(fs::exists(dir / "heard.wav") && fs::file_size(dir / "heard.wav") > 4096) && Clock::now() < deadline) {
    ASSERT_TRUE(board.send_block(numbered_payload(1)));
  }
  ASSERT_GT(fs::file_size(dir / "heard.wav"), 4096u) << "nothing recorded from the source";
  source->send_signal(SIGINT);
  ASSERT_TRUE(source->wait(10s)) << source->err();
  const Exposition e = read_exposition(read_text(file), "ttyBOARD");
  EXPECT_EQ(1, e.value("serial_capture_source_consumers"));
  EXPECT_GE(e.value("serial_capture_source_buffer_seconds"), 0);
  recorder.send_signal(SIGINT);
  recorder.wait(10s);
}

// With names by time and no limit, the finished recordings in the folders
// are what a collector has not taken: those there before the start count,
// and one the collector takes meanwhile no longer does.
TEST_F(Metrics, FinishedFilesAreWhatACollectorHasNotTaken) {
  fs::create_directory(dir / "rec");
  std::ofstream(dir / "rec/000000.wav") << std::string(100, 'x');
  const std::string file = dir / "m.prom";
  auto child = start("blockrec", {"-o", "rec/%H%M%S.wav", "--metrics=" + file, board.path()});
  ASSERT_TRUE(board.wait_until_raw(10s));
  ASSERT_TRUE(wait_for_new_file(file, 0, 10s)) << child->err();
  const Exposition at_start = read_exposition(read_text(file), "ttyBOARD");
  EXPECT_EQ(1, at_start.value("serial_capture_finished_files"));
  EXPECT_EQ(100, at_start.value("serial_capture_finished_bytes"));

  for (int i = 0; i < 10; ++i) ASSERT_TRUE(board.send_block(numbered_payload(i)));
  ASSERT_TRUE(board.wait_until_taken(5s));
  fs::remove(dir / "rec/000000.wav");  // collected
  child->send_signal(SIGINT);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited && status->code == 0) << child->err();
  const std::set<std::string> left = files_in(dir / "rec");
  ASSERT_EQ(1u, left.size()) << child->err();
  const Exposition e = read_exposition(read_text(file), "ttyBOARD");
  EXPECT_EQ(1, e.value("serial_capture_files_saved_total"));
  EXPECT_EQ(1, e.value("serial_capture_finished_files"));
  EXPECT_EQ(fs::file_size(dir / ("rec/" + *left.begin())), e.value("serial_capture_finished_bytes"));
}

// A folder that is not there (node_exporter not installed yet) is said
// once, with the file's name; the recording goes on as it would without
// it; once the folder is made, the next periodic write says so and writes.
TEST_F(Metrics, AFolderThatIsNotThereIsSaidOnceAndTheRecordingGoesOn) {
  const std::string folder = dir / "not-yet";
  const std::string file = folder + "/blockrec.prom";
  auto child = start("blockrec", {"--metrics=" + file, board.path()});
  ASSERT_TRUE(board.wait_until_raw(10s));
  const std::string not_written = "Metrics not written to " + file + ": open: No such file or directory\n";
  ASSERT_TRUE(child->wait_for_stderr(not_written, 10s)) << child->err();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(board.send_block(numbered_payload(i)));
  ASSERT_TRUE(board.wait_until_taken(5s));

  fs::create_directory(folder);
  const std::string again = "Metrics written to " + file + " again\n";
  EXPECT_TRUE(child->wait_for_stderr(again, 30s)) << child->err();
  child->send_signal(SIGINT);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);
  EXPECT_EQ(not_written + again + "Saved capture.wav with 10240 bytes of audio\n", child->err());
  EXPECT_EQ(20u * kPayloadSize, wav_data(capture_bytes()).size());
  EXPECT_EQ(20, read_exposition(read_text(file), "ttyBOARD").value("serial_capture_blocks_received_total"));
  EXPECT_EQ(std::set<std::string>{"blockrec.prom"}, files_in(folder));
}

// A folder that stays away: the writes at the start and at the end both
// fail, and it is said once; the recording and its exit status are as
// without --metrics.
TEST_F(Metrics, AFolderThatStaysAwayIsSaidOnlyOnce) {
  const std::string file = dir / "never/blockrec.prom";
  auto child = start("blockrec", {"--metrics=" + file, board.path()});
  ASSERT_TRUE(board.wait_until_raw(10s));
  const std::string not_written = "Metrics not written to " + file + ": open: No such file or directory\n";
  ASSERT_TRUE(child->wait_for_stderr(not_written, 10s)) << child->err();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(board.send_block(numbered_payload(i)));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGTERM);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(0, status->code);
  EXPECT_EQ(not_written + "Saved capture.wav with 10240 bytes of audio\n", child->err());
  EXPECT_EQ(20u * kPayloadSize, wav_data(capture_bytes()).size());
  EXPECT_EQ((std::set<std::string>{"capture.wav", "ttyBOARD"}), files_in(dir.path().string()));
}

// While blockpipe runs the file is written every 10 s (a loose bound here),
// with what came before; a SIGTERM brings a last write, with what came
// since, and then blockpipe dies of it, as it does without --metrics.
TEST_F(Metrics, APeriodicWriteWhileBlockpipeRunsAndALastOneAtItsStopSignal) {
  const std::string file = dir / "pipe.prom";
  Launch quiet;
  quiet.stdout_path = "/dev/null";
  auto child = start("blockpipe", {"--metrics=" + file, board.path()}, quiet);
  ASSERT_TRUE(board.wait_until_raw(10s));
  ASSERT_TRUE(wait_for_new_file(file, 0, 10s)) << child->err();
  const ino_t at_start = inode_of(file);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(board.send_block(numbered_payload(i)));
  ASSERT_TRUE(board.wait_until_taken(5s));

  ASSERT_TRUE(wait_for_new_file(file, at_start, 30s)) << "no periodic write";
  const ino_t periodic = inode_of(file);
  EXPECT_EQ(5, read_exposition(read_text(file), "ttyBOARD").value("serial_capture_blocks_received_total"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(board.send_block(numbered_payload(i)));
  ASSERT_TRUE(board.wait_until_taken(5s));
  std::this_thread::sleep_for(100ms);
  child->send_signal(SIGTERM);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(SIGTERM, status->signal);
  EXPECT_NE(periodic, inode_of(file));
  const Exposition e = read_exposition(read_text(file), "ttyBOARD");
  EXPECT_EQ(8, e.value("serial_capture_blocks_received_total"));
  EXPECT_EQ(8 * 512, e.value("serial_capture_streamed_bytes_total"));
}

// Replacing the file: a failure leaves no temporary file behind, and a link
// planted at the temporary name is replaced, never followed.
struct ReplaceFailure {
  const char* name;
  const char* target;  // in the test's folder
  const char* said;
};

void PrintTo(const ReplaceFailure& c, std::ostream* os) { *os << c.name; }

class MetricsReplaceFails : public ::testing::TestWithParam<ReplaceFailure> {
 protected:
  TempDir dir;
};

TEST_P(MetricsReplaceFails, LeavesNoTemporaryFile) {
  fs::create_directory(dir / "folder");
  const MetricsFile file(dir / GetParam().target);
  const Status done = file.replace("x 1\n");
  EXPECT_EQ(GetParam().said, done.message());
  EXPECT_FALSE(fs::exists(fs::symlink_status(file.temporary_path())));
}

INSTANTIATE_TEST_SUITE_P(, MetricsReplaceFails,
                         ::testing::Values(ReplaceFailure{"FolderMissing", "missing/m.prom",
                                                          "open: No such file or directory"},
                                           ReplaceFailure{"TargetIsAFolder", "folder", "rename: Is a directory"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MetricsReplace, ALinkAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir;
  const MetricsFile file(dir / "m.prom");
  const std::string victim = dir / "victim";
  std::ofstream(victim) << "keep\n";
  fs::create_symlink(victim, file.temporary_path());
  ASSERT_TRUE(file.replace("x 1\n").ok());
  EXPECT_EQ("keep\n", read_text(victim));
  EXPECT_EQ("x 1\n", read_text(file.path()));
  EXPECT_EQ((std::set<std::string>{"m.prom", "victim"}), files_in(dir.path().string()));
}

TEST(MetricsPath, AFolderHoldsTheProgramsFileForTheBoard) {
  TempDir dir;
  EXPECT_EQ(dir / "blockrec-ttyESP32_A.prom", metrics_path(dir.path().string() + "/", "blockrec", "/dev/ttyESP32_A"));
  EXPECT_EQ(dir / "m.prom", metrics_path(dir / "m.prom", "blockrec", "/dev/ttyESP32_A"));
  // A folder named with its slash, not there yet (node_exporter not
  // installed): still a folder, never a file of its name.
  const std::string missing = dir / "node-exporter";
  EXPECT_EQ(missing + "/blockrec-ttyESP32_A.prom", metrics_path(missing + "/", "blockrec", "/dev/ttyESP32_A"));
  EXPECT_EQ(missing, metrics_path(missing, "blockrec", "/dev/ttyESP32_A"));
}

// The format's floats as Prometheus writes them, the label's value
// escaped, and the families of what a program keeps only.
TEST(MetricsText, FloatsLabelsAndFamiliesAsPrometheusReadsThem) {
  EXPECT_EQ("NaN", prometheus_float(std::nan("")));
  EXPECT_EQ("+Inf", prometheus_float(HUGE_VAL));
  EXPECT_EQ("-Inf", prometheus_float(-HUGE_VAL));
  EXPECT_EQ("0.1", prometheus_float(0.1));
  EXPECT_EQ("1798988216.837", prometheus_float(1798988216.837));

  MetricsSnapshot s;
  s.board = "odd\"name\\";
  s.figures.peak_dbfs[0] = -HUGE_VAL;
  const std::string text = metrics_text(s);
  EXPECT_NE(std::string::npos,
            text.find("serial_capture_peak_dbfs{board=\"odd\\\"name\\\\\",channel=\"left\"} -Inf\n"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("stored_bytes")) << "a family of files without files";
  EXPECT_EQ(std::string::npos, text.find("source_")) << "a source's family without a source";
}

// Each channel's peak is over the interval since the writer last took it:
// none (NaN) when no block came, -Inf for digital silence.
TEST(AudioCounters, APeakIsTheIntervalsAndNoneWithoutABlock) {
  AudioCounters audio;
  EXPECT_TRUE(std::isnan(peak_dbfs(audio.take_peak(AudioCounters::kLeft))));
  audio.take(loud_payload());
  audio.take(Payload{});
  EXPECT_NEAR(0, peak_dbfs(audio.take_peak(AudioCounters::kLeft)), 0.001);
  EXPECT_EQ(0, peak_dbfs(audio.take_peak(AudioCounters::kRight)));
  EXPECT_TRUE(std::isnan(peak_dbfs(audio.take_peak(AudioCounters::kLeft))));
  audio.take(Payload{});
  EXPECT_EQ(-HUGE_VAL, peak_dbfs(audio.take_peak(AudioCounters::kRight)));
  EXPECT_EQ(3u, audio.full_scale(AudioCounters::kLeft));
  EXPECT_EQ(1u, audio.full_scale(AudioCounters::kRight));
  EXPECT_GT(audio.last_block_ns(), 0);
}

}  // namespace
