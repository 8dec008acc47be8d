// A simulated capture board on a pseudo-terminal.
//
// The board's side is the pty master, which this object owns; programs open
// the slave through a stable path, a symlink such as udev makes for the real
// board. Unplugging closes the master: reads on the port return 0, the slave
// node goes away and the symlink with it, as a USB unplug does. Plugging in
// again makes a new pty behind the same symlink.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "block_framing.h"
#include "stop_flag.h"
#include "unique_fd.h"

class PtyDevice {
 public:
  // Plugs the board in at once, serving `link`.
  explicit PtyDevice(std::string link);
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  void plug();
  void unplug();
  bool plugged() const { return master_.valid(); }

  const std::string& path() const { return link_; }
  const std::string& slave_path() const { return slave_; }
  int master() const { return master_.get(); }

  // Sends bytes as the board would. Returns false when the pty did not take
  // them all: it is unplugged, or it took nothing for as long as the board's
  // patience (below), or `stop` was raised while the send waited for room (a
  // stop's signal ends the wait).
  bool send(const void* data, std::size_t n, StopFlag stop = nullptr);
  bool send(const std::vector<std::uint8_t>& bytes) { return send(bytes.data(), bytes.size()); }
  // Sends the sync word and `payload`.
  bool send_block(const Payload& payload, StopFlag stop = nullptr);

  // How long a send waits for a program that does not read: 10 s unless
  // set, so that a program that stopped reading fails a test rather than
  // hanging it. 0: a board that cannot wait, whose bytes the port cannot
  // take at once are lost, as the real board's are at its pace; kForever:
  // a board that floods the port as fast as a program reads.
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();
  void set_patience(std::chrono::milliseconds patience) { patience_ = patience; }

  // The port's line settings, as the program on the slave side sees them.
  termios line_settings() const;
  void set_line_settings(const termios& tio);

  // Waits until a program has put the port into non-canonical (raw) mode,
  // and a moment more: right after making the line raw, open_serial drops
  // what arrived before, and a block sent in between would go with it.
  bool wait_until_raw(std::chrono::milliseconds timeout) const;

  // Waits until a program has read everything sent so far (the port's input
  // queue has stayed empty for a moment).
  bool wait_until_taken(std::chrono::milliseconds timeout) const;

  // What the port sent back towards the board (an echo), read without waiting.
  std::vector<std::uint8_t> take_echo();

 private:
  std::string link_;
  // Waits for room in the port until the patience since `since` runs out:
  // false then; true when there is room, or a signal came.
  bool wait_for_room(std::chrono::steady_clock::time_point since) const;

  std::string slave_;
  UniqueFd master_;  // non-blocking: a send waits for room in poll
  std::chrono::milliseconds patience_{10000};
};

// Bytes of one whole block on the wire: the sync word, then `payload`.
std::vector<std::uint8_t> framed(const Payload& payload);
