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
//   open failed                     2 seconds' pause, and at the first failure
//                                   of the wait (port_advice.h's say_port_wait):
//                                   the failure's line (open's perror line), what
//                                   to do about it (a missing or refused device),
//                                   then "Waiting for device %s...\n"; a port held
//                                   by another program says instead
//                                   "Device %s is in use by another program:
//                                   waiting until it is free\n"
//   open succeeded                  "Connected to %s\n", or, when the board was
//                                   away (the line lost, or the open failed),
//                                   "Connected to %s after 3 min 12 s away\n"
//                                   (duration_words.h), timed from the loss or
//                                   from the first failed open
//
// A wait says nothing more while each try fails as the one before did: a
// board away for a day says its lines once, not every 2 seconds. A failure
// that changes (the node made, but refused; then held by another program)
// is news, and is said once more the same way. A failure met only by a try
// that the device's news brought is not said: a node caught as it comes
// back may be refused for a moment (not ready, or not yet given its group
// by udev) and open at the next news; what lasts is met again by a try at
// the pace, and said then. The tries themselves go on at their pace
// whatever is said.
//
// A pause ends early when the device may be back (device_watch.h): the
// node made again, moved in, or given its group and mode, so that a board
// plugged back in is read again within milliseconds. Each burst of news is
// one try; a device that keeps changing and failing gets three such early
// tries, and then the 2-second pace again until it opens.
//
// Every wait (for the port's bytes, through its read-ahead, and for the end
// of a pause) is a wait of the stream's Waiter: with stop requests, each
// ends as soon as one comes, and next() returns false. Without them it never
// returns false.
//
// The blocks carry no checksum, so noise or audio that holds the sync word
// can put the receiver out of step. A signal that repeats every block and
// holds 0xCD 0xAB at a fixed place (a 1 kHz test tone can) may hold it there
// for good: every block then holds the real sync word at one offset. When
// that has gone on for a second (125 blocks) the stream says so, once per
// connection: "Every block holds the sync word at byte N: the blocks may be
// read out of step".
//
// The stream measures the board's rate (board_rate.h) from the time each
// block arrives, read once per block (the vDSO's clock, no system call),
// counted anew on each connection. When the offset has been beyond 1000
// ppm for ten minutes it says so, once per run:
// "The board sends N ppm slower than 125 blocks a second, for ten minutes
// now: its crystal or its USB bridge runs off, or blocks are lost on the
// way" (faster: a crystal or a bridge alone; a lost block cannot make the
// board seem faster).
//
// An owner that must act when the line goes (a recorder making what it has
// safe while the board is away) passes StreamEvents.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "block_framing.h"
#include "board_rate.h"
#include "device_watch.h"
#include "port_reader.h"
#include "serial_port.h"
#include "tally.h"
#include "unique_fd.h"
#include "waiter.h"

// Kept by the stream's thread, readable from any (the metrics file's writer).
struct StreamCounters {
  Tally blocks;         // whole blocks delivered
  Tally skipped_bytes;  // bytes passed over while seeking a sync word
  Tally connections;    // successful opens, the adopted port included
  std::atomic<bool> connected{false};  // the port is open

  // The times the board came back after being lost: every open but the first.
  std::uint64_t reconnects() const { return connections > 1 ? connections - 1 : 0; }
};

// What the stream tells its owner.
class StreamEvents {
 public:
  // The line was lost and the port closed; the wait for the board follows.
  // Returning false ends the stream: next() returns false.
  virtual bool line_lost() = 0;

 protected:
  ~StreamEvents() = default;
};

class BlockStream {
 public:
  // `program` (the program's name, for the advice on a failed open),
  // `path` and `wait` must stay valid for the life of the stream, and
  // `events`, when given, too.
  BlockStream(const char* program, const char* path, Waiter& wait, StreamEvents* events = nullptr)
      : program_(program), path_(path), wait_(wait), events_(events), port_(wait), watch_(path) {}
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  // Takes a port the caller opened itself: it is read first, and no
  // "Connected" line is printed for it.
  void adopt(UniqueFd port);

  // Waits for the next whole block and copies its payload into `block`.
  // Returns false when a stop was requested.
  bool next(Payload& block);

  const StreamCounters& counters() const { return counters_; }
  // When the last block arrived whole, as the rate measured it: for an owner
  // that needs the time of each block without reading the clock again.
  WaitClock::time_point last_arrival() const { return last_arrival_; }
  const BoardRate& rate() const { return rate_; }
  // Whether the port is open (the board is there, as far as is known).
  bool connected() const { return port_.is_open(); }

 private:
  bool connect();
  void connected();
  void open_failed(const PortFailure& why);
  bool disconnect(const char* line);
  bool pause_before_retry();
  void look_for_a_false_step(const Payload& block);
  void measure_arrival();
  void count_connection();

  const char* program_;
  const char* path_;
  Waiter& wait_;
  StreamEvents* events_;
  PortReader port_;
  DeviceWatch watch_;
  int early_tries_ = 0;  // tries the watch brought since the last open
  bool tried_on_news_ = false;  // the coming try is one the watch brought
  // Since when the board has been away (the line lost or the first failed
  // open; unset while connected), and the last failure said in that time.
  std::optional<WaitClock::time_point> away_since_;
  PortFailure said_;
  // Where the last blocks held the sync word, for how many blocks in a row,
  // and whether that has been said on this connection.
  std::size_t sync_word_at_ = 0;
  int same_place_ = 0;
  bool said_out_of_step_ = false;
  StreamCounters counters_;
  WaitClock::time_point last_arrival_{};
  BoardRate rate_;
};
