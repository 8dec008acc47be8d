// One program under measurement with its own simulated board: the board's
// pty behind a symlink in a directory of its own, the program reading it, and
// the program's output being read and checked. blocksource records
// capture.wav as blockrec does, and offers its source on a sound server of
// the benchmark's, where pw-record records from it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "observe.h"
#include "pty_device.h"
#include "unique_fd.h"
#include "streams.h"

class SoundServer;

enum class Program { blockpipe, blockrec, blocksource, cat };

const char* name_of(Program p);

struct Tools {
  std::string bin_dir;  // where blockpipe, blockrec and blocksource are
  std::string cat;
  std::string strace;    // empty when not installed
  std::string valgrind;  // empty when not installed
  std::string perf;      // empty when not installed
};

struct StartOptions {
  std::vector<std::string> wrapper;  // a command put in front of the program
  std::vector<std::string> program_args;  // options for the program, before the device
  bool runs_as_wrapper_child = false;  // the program is the wrapper's child (strace)
  std::size_t max_times = 0;           // blocks whose moment of output is kept
  milliseconds ready_timeout{10000};   // for the program to put the port into raw mode
  bool plugged = true;                 // false: the device path does not exist
  bool watch_backlog = false;          // note the deepest input queue (Subject::deepest_backlog)
  bool stderr_on_terminal = false;     // stderr on a pseudo-terminal: blockrec draws its status line
  const SoundServer* sound_server = nullptr;  // blocksource's: it must outlive the subject
  bool count_opens = false;  // write down the program's tries to open its device (Subject::opens())
};

struct Subject {
  Subject() = default;
  // A program running under a wrapper is killed too: the kernel would let it
  // run on, detached, when only the wrapper went away.
  ~Subject();
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  Program program = Program::cat;
  std::string label;  // for messages: "flood blockpipe", ...
  std::string dir;
  std::unique_ptr<OutputReader> out;  // blockpipe and cat
  std::unique_ptr<PtyDevice> board;
  std::unique_ptr<Process> process;   // destroyed first: its end closes `out`
  std::unique_ptr<Process> source_recorder;  // pw-record, recording blocksource's source
  pid_t target = -1;                  // the program itself, to signal and to clock
  std::uint64_t sent = 0;             // whole blocks written into the pty
  std::vector<Clock::time_point> written;  // when block i's last byte went in
  bool keep_written = false;
  // The bytes waiting in the port's input queue for the program, looked at
  // before each block is sent: a program that stalls lets them pile up. The
  // kernel's queue holds 4096 bytes; past that a real board is held back.
  UniqueFd backlog_probe;
  std::size_t deepest_backlog = 0;
  std::unique_ptr<PtyDevice> terminal;  // stderr, when it is a terminal
  std::string terminal_output;          // what it showed, read at the end

  std::string device_path() const;
  std::string stderr_path() const { return dir + "/stderr.txt"; }
  std::string capture_path() const { return dir + "/capture.wav"; }
  // The tries to open the device so far, with count_opens (the device_opens
  // seam's lines).
  int opens() const;
  // Sample bytes blockrec has put into capture.wav so far.
  std::uint64_t captured_bytes() const;
};

// Problems found while checking the programs' output; each makes the run fail.
void report_problem(const Subject& s, const std::string& what);
const std::vector<std::string>& problems();

// Makes the board (unless !plugged) and starts `program` on it; returns once
// the program has the port in raw mode. Throws when that does not happen.
std::unique_ptr<Subject> start_subject(Program program, const std::string& label,
                                       const std::string& dir, const Tools& tools,
                                       const StartOptions& options = {});

// Writes block `index` into the subject's pty; false when it could not.
bool send_block(Subject& s, std::uint64_t index);

// Lets each subject take everything sent, stops it (SIGTERM for blockpipe,
// blocksource and cat, SIGINT for blockrec), waits for it and checks every
// byte it delivered: stdout for blockpipe and cat, capture.wav and the
// "Saved" line for blockrec and blocksource.
void finish_all(const std::vector<Subject*>& subjects);
