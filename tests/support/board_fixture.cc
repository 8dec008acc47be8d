#include "board_fixture.h"

#include "known_stream.h"
#include "port_advice.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

std::unique_ptr<ChildProcess> BoardTest::start(const std::string& name,
                                               std::vector<std::string> args, Launch launch) {
  launch.args = program(name);
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.cwd = dir.path().string();
  return std::make_unique<ChildProcess>(launch);
}

std::unique_ptr<ChildProcess> BoardTest::start_on_board(const std::string& name, Launch launch) {
  auto child = start(name, {board.path()}, std::move(launch));
  EXPECT_TRUE(board.wait_until_raw(milliseconds(5000))) << name << " never set the port up";
  return child;
}

std::vector<std::uint8_t> BoardTest::capture_bytes() const { return read_file(capture_path()); }

Payload numbered_payload(int n) { return known::payload_of(static_cast<std::uint32_t>(n)); }

std::vector<int> block_numbers(const std::vector<std::uint8_t>& payloads) {
  std::vector<int> numbers;
  for (std::size_t at = 0; at + kPayloadSize <= payloads.size(); at += kPayloadSize) {
    const auto n = known::block_number(std::span<const std::uint8_t, kPayloadSize>(payloads.data() + at, kPayloadSize));
    numbers.push_back(n ? static_cast<int>(*n) : -1);
  }
  return numbers;
}

void stream_for(PtyDevice& board, milliseconds period, int* next) {
  const auto until = Clock::now() + period;
  while (Clock::now() < until) {
    board.send_block(numbered_payload((*next)++));
    std::this_thread::sleep_for(milliseconds(8));
  }
}

std::vector<std::uint8_t> concat(const std::vector<Payload>& payloads) {
  std::vector<std::uint8_t> bytes;
  for (const Payload& p : payloads) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run_tool(const std::vector<std::string>& args) {
  Launch launch;
  launch.args = args;
  ChildProcess tool(launch);
  const auto status = tool.wait(milliseconds(20000));
  if (!status || !status->exited || status->code != 0) return {};
  return {tool.out().begin(), tool.out().end()};
}

bool flac_test_passes(const std::string& path) {
  Launch launch;
  launch.args = {TEST_FLAC, "-t", "--silent", path};
  ChildProcess test(launch);
  const auto status = test.wait(milliseconds(20000));
  return status && status->exited && status->code == 0;
}

WavReading read_wav_independently(const std::string& path) { return read_sound_with("wavinfo.py", path); }

WavReading read_sound_with(const std::string& reader, const std::string& path) {
  const std::string out = run_tool({TEST_PYTHON3, std::string(TEST_TOOLS_DIR) + "/" + reader, path});
  WavReading r;
  if (out.empty()) return r;
  const std::size_t eol = out.find('\n');
  r.readable = true;
  r.format = out.substr(0, eol);
  const std::string hex = out.substr(eol + 1, out.find('\n', eol + 1) - eol - 1);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    r.samples.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return r;
}

std::vector<std::uint8_t> wav_data(const std::vector<std::uint8_t>& file) {
  if (file.size() <= 44) return {};
  return {file.begin() + 44, file.end()};
}

std::uint32_t claimed_data_bytes(const std::vector<std::uint8_t>& file) {
  if (file.size() < 44) return 0;
  std::uint32_t v = 0;
  for (std::size_t i = 44; i-- > 40;) v = v << 8 | file[i];
  return v;
}

std::string missing_device_advice(const std::string& program, const std::string& path) {
  return "No " + path + ": plug the board in, give its device (" + program +
         " /dev/ttyACM0), or see the udev rule that names it (" + kUdevRulePath + ")\n";
}

std::vector<std::string> preload_env(const std::string& lib) {
#ifdef CAPTURE_TESTS_EMULATED
  return {"QEMU_SET_ENV=LD_PRELOAD=" + lib};
#else
  // AddressSanitizer's runtime wants to be loaded first; the seam does not
  // mind coming before it.
  return {"LD_PRELOAD=" + lib, "ASAN_OPTIONS=verify_asan_link_order=0"};
#endif
}

std::vector<std::string> preload_all(const std::vector<std::string>& libs) {
  std::string all;
  for (const std::string& lib : libs) all += (all.empty() ? "" : ":") + lib;
  return preload_env(all);
}

std::vector<SeekPoint> flac_seek_points(const std::string& path) {
  std::istringstream listed(run_tool({TEST_METAFLAC, "--list", "--block-type=SEEKTABLE", path}));
  const std::regex filled("point [0-9]+: sample_number=([0-9]+), stream_offset=([0-9]+), frame_samples=([0-9]+)");
  std::vector<SeekPoint> points;
  for (std::string line; std::getline(listed, line);) {
    std::smatch m;
    if (line.find("PLACEHOLDER") != std::string::npos) {
      points.push_back({.placeholder = true});
    } else if (std::regex_search(line, m, filled)) {
      points.push_back({false, std::stoull(m[1].str()), std::stoull(m[2].str()),
                        static_cast<unsigned>(std::stoul(m[3].str()))});
    }
  }
  return points;
}
