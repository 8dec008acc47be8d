// The metrics' whole path with the real parts: a blockrec run on the
// simulated board writes its file into a textfile folder, Prometheus's
// promtool passes it, and Debian's node_exporter serves it on /metrics as
// Prometheus scrapes it.
#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "board_fixture.h"
#include "exposition.h"
#include "metrics_text.h"
#include "node_exporter.h"

namespace {

using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The samples' values as numbers, written one way: node_exporter writes
// them as Go does (1.798988216837e+09), the file as Prometheus's own
// clients do (1798988216.837).
std::map<std::string, std::string> values_of(const Exposition& e) {
  std::map<std::string, std::string> values;
  for (const auto& [sample, value] : e.samples) values[sample] = prometheus_float(std::stod(value));
  return values;
}

class NodeExporterServesTheMetrics : public BoardTest {
 protected:
  void SetUp() override {
    if (const std::string why = NodeExporter::missing(); !why.empty()) GTEST_SKIP() << why;
    if (find_program("promtool").empty()) {
      GTEST_SKIP() << "no promtool on PATH (Debian's prometheus; scripts/deps installs it)";
    }
  }
};

// blockrec's file in the folder is clean to promtool, and node_exporter
// serves each of its families, with the board's label, HELP, TYPE and the
// run's values (every block the board sent), and reads the folder without
// an error.
TEST_F(NodeExporterServesTheMetrics, OfABlockrecRun) {
  const std::string folder = dir.sub("textfile");
  const std::string file = folder + "/blockrec-ttyBOARD.prom";
  auto child = start("blockrec", {"--metrics=" + folder + "/", board.path()});
  ASSERT_TRUE(board.wait_until_raw(10s)) << child->err();
  constexpr int kBlocks = 40;
  for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(board.send_block(numbered_payload(i)));
  ASSERT_TRUE(board.wait_until_taken(5s));
  std::this_thread::sleep_for(100ms);  // the last block through the program
  child->send_signal(SIGINT);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited && status->code == 0) << child->err();

  const std::string text = read_text(file);
  const Exposition written = read_exposition(text, "ttyBOARD");
  ASSERT_EQ(kBlocks, written.value("serial_capture_blocks_received_total")) << text;
  EXPECT_EQ(std::vector<std::string>{}, written.faults);
  EXPECT_EQ("", promtool_faults(file));

  NodeExporter exporter(folder);
  std::string why;
  const std::string served_text = exporter.scrape(why);
  ASSERT_NE("", served_text) << why;
  const Exposition served = read_exposition(families_of(served_text, "serial_capture_"), "ttyBOARD");
  EXPECT_EQ(std::vector<std::string>{}, served.faults);
  EXPECT_EQ(written.types, served.types);
  EXPECT_EQ(written.helped, served.helped);
  EXPECT_EQ(values_of(written), values_of(served));
  EXPECT_EQ(kBlocks, served.value("serial_capture_blocks_received_total"));
  EXPECT_EQ(kBlocks * kPayloadSize, served.value("serial_capture_stored_bytes_total"));
  EXPECT_EQ(1, served.value("serial_capture_files_saved_total"));

  const std::string textfile = families_of(served_text, "node_textfile_");
  EXPECT_NE(std::string::npos, textfile.find("\nnode_textfile_scrape_error 0\n")) << textfile;
  EXPECT_NE(std::string::npos, textfile.find("node_textfile_mtime_seconds{file=\"" + file + "\"}")) << textfile;
}

}  // namespace
