#include "sound_server.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "fail.h"

namespace {

constexpr milliseconds kStartTimeout(10000);
constexpr milliseconds kStopTimeout(3000);

// The daemons read the system's configuration, then these fragments from
// XDG_CONFIG_HOME. pipewire and pipewire-pulse leave D-Bus alone (there is
// no session bus to find), and the graph runs at 48 kHz.
constexpr const char* kPipewireConf = R"(context.properties = {
    support.dbus = false
    default.clock.rate = 48000
}
)";
constexpr const char* kPulseConf = R"(context.properties = {
    support.dbus = false
}
)";
// wireplumber runs its Lua files in name order across its folders: this one
// lands after the system's 50-*-config.lua, which turn every monitor on, and
// before 90-enable-all.lua, which starts them. The flatpak portal goes too:
// without a session bus it makes wireplumber quit.
constexpr const char* kWireplumberMain = R"(alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
)";
constexpr const char* kWireplumberBluetooth = "bluez_monitor.enabled = false\n";

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string SoundServer::unavailable() {
  std::string missing;
  for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "pw-record", "pactl", "setpriv"}) {
    if (find_program(tool).empty()) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  if (missing.empty()) return {};
  return "needs a PipeWire sound server and its tools (pipewire, wireplumber, pipewire-pulse, "
         "pipewire-bin, pulseaudio-utils, util-linux); missing: " + missing;
}

SoundServer::SoundServer(const std::string& parent) {
  std::string pattern = parent + "/sound-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  dir_ = pattern;
  runtime_dir_ = dir_ + "/run";
  if (mkdir(runtime_dir_.c_str(), 0700) != 0) fail("mkdir");
  for (const std::string& setting : env()) unsetenv(setting.substr(0, setting.find('=')).c_str());
  for (const char* name : {"PIPEWIRE_REMOTE", "PIPEWIRE_CONFIG_DIR", "WIREPLUMBER_CONFIG_DIR"}) unsetenv(name);
  write_config();

  const auto deadline = Clock::now() + kStartTimeout;
  std::string why;
  if ((runtime_dir_ + "/pulse/native").size() >= sizeof(sockaddr_un::sun_path)) {
    why = "the runtime folder's path is too long for a socket";
  } else {
    // wireplumber and pipewire-pulse give up when pipewire's socket is not
    // there yet.
    pipewire_ = start("pipewire");
    while (!std::filesystem::exists(runtime_dir_ + "/pipewire-0") && !pipewire_->wait(milliseconds(0)) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    wireplumber_ = start("wireplumber");
    pulse_ = start("pipewire-pulse");
    while ((why = ended()).empty() && !(why = not_ready()).empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  ready_ = why.empty();
  if (!ready_) why_not_ = "the sound server in " + dir_ + " is not ready: " + why + "\n" + logs();
}

SoundServer::~SoundServer() {
  for (Process* daemon : {pulse_.get(), wireplumber_.get(), pipewire_.get()}) {
    if (daemon != nullptr) daemon->send_signal(SIGTERM);
  }
  const auto deadline = Clock::now() + kStopTimeout;
  for (Process* daemon : {pulse_.get(), wireplumber_.get(), pipewire_.get()}) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (daemon != nullptr) daemon->wait(std::max(left, milliseconds(0)));
  }
  // A daemon still running is killed as its Process goes.
}

std::vector<std::string> SoundServer::env() const {
  return {
      "XDG_RUNTIME_DIR=" + runtime_dir_,
      "PIPEWIRE_RUNTIME_DIR=" + runtime_dir_,
      "PULSE_RUNTIME_PATH=" + runtime_dir_ + "/pulse",
      "PULSE_SERVER=unix:" + runtime_dir_ + "/pulse/native",
      // The daemons' fragments and saved state, and the clients' files (a
      // pulse cookie), stay in the server's folder.
      "XDG_CONFIG_HOME=" + dir_ + "/config",
      "XDG_STATE_HOME=" + dir_ + "/state",
      // No bus at all rather than a user's.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus",
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus",
  };
}

void SoundServer::write_config() const {
  const std::filesystem::path config = dir_ + "/config";
  write_file(config / "pipewire/pipewire.conf.d/test.conf", kPipewireConf);
  write_file(config / "pipewire/pipewire-pulse.conf.d/test.conf", kPulseConf);
  write_file(config / "wireplumber/main.lua.d/80-test.lua", kWireplumberMain);
  write_file(config / "wireplumber/bluetooth.lua.d/80-test.lua", kWireplumberBluetooth);
}

std::unique_ptr<Process> SoundServer::start(const std::string& daemon) const {
  Launch launch;
  // Should the test itself die (a crash, ctest's timeout), the kernel ends
  // the daemon too rather than leave it running with no one to stop it.
  launch.args = {find_program("setpriv"), "--pdeathsig", "KILL", find_program(daemon)};
  launch.env = env();
  launch.cwd = dir_;
  // A file, not a pipe: a daemon that logs while no one reads must not block.
  launch.stdout_path = log_path(daemon);
  launch.stderr_path = log_path(daemon);
  return std::make_unique<Process>(launch);
}

std::string SoundServer::ended() {
  const std::pair<const char*, Process*> daemons[] = {
      {"pipewire", pipewire_.get()}, {"wireplumber", wireplumber_.get()}, {"pipewire-pulse", pulse_.get()}};
  for (const auto& [name, daemon] : daemons) {
    if (const auto status = daemon->wait(milliseconds(0))) {
      return std::string(name) + " has ended (" +
             (status->exited ? "exit status " + std::to_string(status->code)
                             : "signal " + std::to_string(status->signal)) + ")";
    }
  }
  return {};
}

std::string SoundServer::not_ready() const {
  const ToolRun info = run({"pactl", "info"}, milliseconds(5000));
  if (!info.ok) return "pactl info fails: " + info.err;
  // wireplumber names the default sink (pipewire-pulse's auto_null) once it
  // runs its policy.
  if (info.out.find("Default Sink: ") == std::string::npos ||
      info.out.find("Default Sink: @DEFAULT_SINK@") != std::string::npos) {
    return "wireplumber has chosen no default sink";
  }
  return {};
}

SoundServer::ToolRun SoundServer::run(std::vector<std::string> args, milliseconds timeout) const {
  ToolRun result;
  const std::string path = args.empty() ? "" : find_program(args[0]);
  if (path.empty()) {
    result.err = (args.empty() ? "no program" : args[0]) + " not found";
    return result;
  }
  args[0] = path;
  // Its output goes to files, read once it has ended.
  const std::string output = dir_ + "/tool-" + std::to_string(++tool_runs_);
  Launch launch;
  launch.args = std::move(args);
  launch.env = env();
  launch.stdout_path = output + ".out";
  launch.stderr_path = output + ".err";
  Process tool(launch);
  const auto status = tool.wait(timeout);
  result.ok = status && status->exited && status->code == 0;
  result.out = file_text(output + ".out");
  result.err = file_text(output + ".err");
  if (!status) result.err += "(still running after " + std::to_string(timeout.count()) + " ms)";
  std::filesystem::remove(output + ".out");
  std::filesystem::remove(output + ".err");
  return result;
}

Launch SoundServer::recording(const std::string& node_name, const std::string& to) const {
  Launch launch;
  launch.args = {find_program("pw-record"), "--target", node_name, "--rate", "16000", "--channels", "2",
                 "--format", "s16", to};
  launch.env = env();
  return launch;
}

bool SoundServer::wait_for_source(const std::string& node_name, milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  do {
    // Each line: index, name, driver, sample format, state, tab-separated.
    std::istringstream lines(run({"pactl", "list", "short", "sources"}, milliseconds(5000)).out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos && line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1) == node_name) {
        return true;
      }
    }
    std::this_thread::sleep_for(milliseconds(20));
  } while (Clock::now() < deadline);
  return false;
}

std::string SoundServer::source_info(const std::string& node_name) const {
  // Sections begin "Source #<index>" and name the source in "\tName: ".
  const std::string all = run({"pactl", "list", "sources"}).out;
  for (std::size_t begin = all.find("Source #"); begin != std::string::npos;) {
    const std::size_t end = all.find("\nSource #", begin);
    const std::string section = all.substr(begin, end == std::string::npos ? end : end + 1 - begin);
    if (section.find("\n\tName: " + node_name + "\n") != std::string::npos) return section;
    begin = end == std::string::npos ? end : end + 1;
  }
  return {};
}

std::string SoundServer::logs() const {
  std::string text;
  for (const char* daemon : {"pipewire", "wireplumber", "pipewire-pulse"}) {
    const std::string log = file_text(log_path(daemon));
    text += std::string("--- ") + daemon + " ---\n" + (log.empty() ? "(nothing)\n" : log);
  }
  return text;
}
