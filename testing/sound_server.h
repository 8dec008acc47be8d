// A PipeWire sound server of the test's own: pipewire, wireplumber and
// pipewire-pulse, started as children in a folder of their own, with no real
// devices (no ALSA, Bluetooth, V4L2 or libcamera monitors) and no D-Bus, the
// graph clocked at 48000 Hz by PipeWire's dummy driver. Each server has its
// own runtime folder, so its sockets are its own and several servers run side
// by side. Tests that use one are skipped without the daemons and tools
// (SoundServer::unavailable()), and the benchmark measures blocksource on one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "process.h"

class SoundServer {
 public:
  // Starts a server in a new folder under `parent` and waits until it is
  // ready: pipewire-pulse answers and wireplumber has chosen the default
  // nodes. Not ready(), with why_not(), when it does not get there.
  //
  // A variable inherited from the test's own environment would win over the
  // one env() adds to a launch, so the variables env() sets, and those that
  // name another server or configuration (PIPEWIRE_REMOTE,
  // PIPEWIRE_CONFIG_DIR, WIREPLUMBER_CONFIG_DIR), are removed from the test's
  // environment here. The daemons log to files in the server's folder, and
  // die with the thread that starts them.
  explicit SoundServer(const std::string& parent);
  // Stops the daemons: SIGTERM, then SIGKILL for one that lingers.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Why a sound server cannot be run here (a daemon or a tool is missing);
  // empty when it can.
  static std::string unavailable();

  bool ready() const { return ready_; }
  // Why it is not ready, with the daemons' logs.
  const std::string& why_not() const { return why_not_; }

  // NAME=value settings that lead a client (the program under test, pactl,
  // pw-record, parecord) to this server and to no other, for Launch::env.
  std::vector<std::string> env() const;

  // The launch of PipeWire's own recorder, pw-record, recording the source
  // `node_name` in the board's format (16-bit stereo, 16000 Hz) into the
  // WAV file `to`, or raw onto its stdout for "-".
  Launch recording(const std::string& node_name, const std::string& to) const;

  // Runs a tool with env() to its end. args[0] is looked up on PATH when it
  // holds no slash.
  struct ToolRun {
    bool ok = false;  // it exited 0 within the time given
    std::string out;
    std::string err;
  };
  ToolRun run(std::vector<std::string> args, milliseconds timeout = milliseconds(10000)) const;

  // Waits until `pactl list short sources` lists a source named `node_name`.
  bool wait_for_source(const std::string& node_name, milliseconds timeout) const;
  // The source's section of `pactl list sources` ("Source #44", its
  // description, its sample format "s16le 2ch 16000Hz", its properties);
  // empty when there is none.
  std::string source_info(const std::string& node_name) const;

  // What the daemons have logged so far, each under its name: for failure
  // messages.
  std::string logs() const;

 private:
  void write_config() const;
  std::unique_ptr<Process> start(const std::string& daemon) const;
  // Which daemon has ended, and how; empty while all run.
  std::string ended();
  // Why the server is not ready yet; empty when it is.
  std::string not_ready() const;
  std::string log_path(const std::string& daemon) const { return dir_ + "/" + daemon + ".log"; }

  std::string dir_;  // the server's own folder: config/, state/, run/, the logs
  std::string runtime_dir_;
  std::unique_ptr<Process> pipewire_;
  std::unique_ptr<Process> wireplumber_;
  std::unique_ptr<Process> pulse_;
  bool ready_ = false;
  std::string why_not_;
  mutable int tool_runs_ = 0;  // names each tool run's output files
};
