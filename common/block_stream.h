// A stream of audio blocks from the capture board that survives the board
// going away: the one reconnect mechanism of the framed-audio programs.
//
// next() runs the receive procedure on the open port and, whenever the line
// is lost, closes the port and opens it again, with these lines on stderr:
//
//   lost while seeking a sync word  "Device disconnected, retrying...\n",
//                                   then a 2-second pause before reopening
//   lost inside a block             "Read error/disconnect mid-block, retrying...\n",
//                                   reopened at once; the partial block is dropped
//   open failed                     open_serial's perror line, then
//                                   "Waiting for device %s...\n" and 2 seconds' pause
//   open succeeded                  "Connected to %s\n"
//
// With a stop flag, every pause and every read ends as soon as the flag is
// raised, and next() returns false. Without one it never returns false.
//
// The open port is the one a stop request interrupts (port_interrupt.h).
// An owner that must act when the line goes (a recorder making what it has
// safe while the board is away) passes StreamEvents.
#pragma once

#include <cstdint>

#include "block_framing.h"
#include "stop_flag.h"
#include "unique_fd.h"

struct StreamCounters {
  std::uint64_t blocks = 0;         // whole blocks delivered
  std::uint64_t skipped_bytes = 0;  // bytes passed over while seeking a sync word
  std::uint64_t connections = 0;    // successful opens, the adopted port included
};

// What the stream tells its owner.
class StreamEvents {
 public:
  // The line was lost and the port closed; the wait for the board follows.
  // Returning false ends the stream: next() returns false.
  virtual bool line_lost() = 0;
  // A signal that was no stop request interrupted a wait for the board: a
  // read (which is then tried again, the block being gathered kept) or the
  // pause before a retry. A timer can so give the owner a turn while the
  // board is silent or away.
  virtual void interrupted() {}

 protected:
  ~StreamEvents() = default;
};

class BlockStream {
 public:
  // `path` must stay valid for the life of the stream, and `events`, when
  // given, too.
  BlockStream(const char* path, StopFlag stop, StreamEvents* events = nullptr)
      : path_(path), stop_(stop), events_(events) {}
  ~BlockStream() { close_port(); }
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  // Takes a port the caller opened itself: it is read first, and no
  // "Connected" line is printed for it.
  void adopt(UniqueFd port);

  // Waits for the next whole block and copies its payload into `block`.
  // Returns false when a stop was requested.
  bool next(Payload& block);

  const StreamCounters& counters() const { return counters_; }
  // Whether the port is open (the board is there, as far as is known).
  bool connected() const { return port_.valid(); }

 private:
  bool connect();
  void open_port(UniqueFd port);
  void close_port();
  bool disconnect(const char* line);
  void interrupted();
  bool pause_before_retry();

  const char* path_;
  StopFlag stop_;
  StreamEvents* events_;
  UniqueFd port_;
  StreamCounters counters_;
};
