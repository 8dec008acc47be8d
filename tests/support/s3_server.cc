#include "s3_server.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What s3rver adds to a key for the file that holds its object's bytes.
constexpr std::string_view object_suffix = "._S3rver_object";

std::string modules() { return std::string(TEST_S3_SERVER_DIR) + "/node_modules"; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

std::string S3Server::missing() {
  if (find_program("node").empty()) return "no node on PATH for the S3 server";
  if (!fs::exists(modules() + "/s3rver/package.json")) {
    return "s3rver is not installed in " + std::string(TEST_S3_SERVER_DIR) +
           " (the UploadServerInstall test installs it with npm: see its output)";
  }
  return {};
}

S3Server::S3Server(std::string folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  Launch launch;
  launch.args = {find_program("node"), TEST_S3_SERVE_JS, folder_};
  launch.env = {"NODE_PATH=" + modules()};
  child_ = std::make_unique<ChildProcess>(launch);
  if (!wait_for("listening ", 20s)) {
    throw std::runtime_error("the S3 server did not start: " + child_->err());
  }
  const std::string out = text_of(child_->out());
  port_ = std::stoi(out.substr(out.find("listening ") + 10));
}

bool S3Server::wait_for(const std::string& line, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (text_of(child_->out()).find(line) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    child_->wait_for_stdout(child_->out().size() + 1, 10ms);
  }
  return true;
}

void S3Server::hold_answers(bool hold) {
  const std::string said = hold ? "holding" : "answering";
  const auto before = text_of(child_->out()).size();
  child_->send_signal(hold ? SIGUSR1 : SIGUSR2);
  const auto deadline = Clock::now() + 10s;
  while (text_of(child_->out()).find(said, before) == std::string::npos && Clock::now() < deadline) {
    child_->wait_for_stdout(child_->out().size() + 1, 10ms);
  }
}

void S3Server::stop() {
  child_->send_signal(SIGTERM);
  child_->wait(10s);
}

std::map<std::string, std::vector<std::uint8_t>> S3Server::objects() const {
  std::map<std::string, std::vector<std::uint8_t>> found;
  const fs::path top = fs::path(folder_) / bucket;
  if (!fs::exists(top)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string name = entry.path().string();
    if (!entry.is_regular_file() || !name.ends_with(object_suffix)) continue;
    std::ifstream in(name, std::ios::binary);
    const std::string key = fs::relative(entry.path(), top).string();
    found[key.substr(0, key.size() - object_suffix.size())] =
        std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return found;
}
