#include "block_stream.h"

#include <termios.h>

#include <chrono>
#include <cstring>

#include "block_receiver.h"
#include "console.h"
#include "duration_words.h"
#include "port_advice.h"

namespace {

constexpr auto kRetryPause = std::chrono::seconds(2);
// Tries the device's news may bring before the pace of the pause holds again.
constexpr int kEarlyTries = 3;
// A second of blocks that hold the sync word in one place.
constexpr int kOutOfStepBlocks = 125;

}  // namespace

void BlockStream::adopt(UniqueFd port) {
  port_.open(std::move(port));
  count_connection();
}

// A connection begins: counted, and the rate measured anew on it.
void BlockStream::count_connection() {
  rate_.restart();
  ++counters_.connections;
  counters_.connected.store(true, std::memory_order_relaxed);
}

bool BlockStream::next(Payload& block) {
  for (;;) {
    if (!port_.is_open() && !connect()) return false;
    auto read_port = [this](std::uint8_t* buf, std::size_t n) { return port_.read_some(buf, n); };
    switch (receive_block(read_port, block, wait_.stop(), counters_.skipped_bytes)) {
      case Received::block:
        ++counters_.blocks;
        measure_arrival();
        look_for_a_false_step(block);
        return true;
      case Received::stopped:
        return false;
      case Received::lost_seeking:
        if (!disconnect("Device disconnected, retrying...\n")) return false;
        if (!pause_before_retry()) return false;
        break;
      case Received::lost_in_block:
        if (!disconnect("Read error/disconnect mid-block, retrying...\n")) return false;
        break;
    }
  }
}

// The block's arrival, for the rate; says once when the board has been
// far off for ten minutes.
void BlockStream::measure_arrival() {
  last_arrival_ = WaitClock::now();
  if (!rate_.block_arrived(last_arrival_)) return;
  const double offset = rate_.estimate()->offset_ppm;
  if (offset > 0) {
    say("The board sends %.0f ppm faster than 125 blocks a second, for ten minutes now: its crystal or its USB"
        " bridge runs off\n",
        offset);
  } else {
    say("The board sends %.0f ppm slower than 125 blocks a second, for ten minutes now: its crystal or its USB"
        " bridge runs off, or blocks are lost on the way\n",
        -offset);
  }
}

// Counts the blocks in a row that hold the sync word at one place, and says
// so once when a second's worth have.
void BlockStream::look_for_a_false_step(const Payload& block) {
  const auto* at = static_cast<const std::uint8_t*>(std::memchr(block.data(), kSyncFirstByte, block.size() - 1));
  while (at != nullptr && at[1] != kSyncSecondByte) {
    const auto from = static_cast<std::size_t>(at - block.data()) + 1;
    at = static_cast<const std::uint8_t*>(std::memchr(block.data() + from, kSyncFirstByte, block.size() - 1 - from));
  }
  if (at == nullptr) {
    same_place_ = 0;
    return;
  }
  const auto place = static_cast<std::size_t>(at - block.data());
  same_place_ = place == sync_word_at_ ? same_place_ + 1 : 1;
  sync_word_at_ = place;
  if (same_place_ == kOutOfStepBlocks && !said_out_of_step_) {
    said_out_of_step_ = true;
    say("Every block holds the sync word at byte %zu: the blocks may be read out of step\n", place);
  }
}

// Tries to open the port at once, and then whenever the device may be back
// or two seconds have passed, until it works.
bool BlockStream::connect() {
  while (!stop_requested(wait_.stop())) {
    watch_.arm();
    PortFailure why;
    if (UniqueFd port = open_serial(path_, B1500000, why)) {
      port_.open(std::move(port));
      connected();
      return true;
    }
    open_failed(why);
    if (!pause_before_retry()) return false;
  }
  return false;
}

// The port is open: a new connection, said with how long the board was away.
void BlockStream::connected() {
  early_tries_ = 0;
  same_place_ = 0;
  said_out_of_step_ = false;
  count_connection();
  if (away_since_) {
    char away[32];
    describe_duration(away, sizeof away, WaitClock::now() - *away_since_);
    say("Connected to %s after %s away\n", path_, away);
  } else {
    say("Connected to %s\n", path_);
  }
  away_since_.reset();
  said_ = PortFailure{};
}

// A try failed: said when it is news, the first failure of the wait or one
// that differs from the last said. A try the device's news brought is not
// the word on it: a node caught as it comes back may not be ready (ENXIO),
// or not yet given its group and mode (EACCES, root's alone), and the next
// news opens it. What such a try meets is said only once a try at the
// pace (or the first) meets it too.
void BlockStream::open_failed(const PortFailure& why) {
  if (!away_since_) away_since_ = WaitClock::now();
  if (tried_on_news_ || why == said_) return;
  said_ = why;
  say_port_wait(why, program_, path_);
}

// Returns whether the stream goes on.
bool BlockStream::disconnect(const char* line) {
  say("%s", line);
  away_since_ = WaitClock::now();
  port_.close();
  tried_on_news_ = false;  // a try at once (mid-block) is a try at the pace
  counters_.connected.store(false, std::memory_order_relaxed);
  watch_.arm();  // from the moment the line went: its return is news
  return events_ == nullptr || events_->line_lost();
}

// Waits out the retry pause, or until the device may be back; returns false
// when a stop was requested first.
bool BlockStream::pause_before_retry() {
  const auto deadline = WaitClock::now() + kRetryPause;
  tried_on_news_ = false;
  for (;;) {
    const int news = early_tries_ < kEarlyTries ? watch_.fd() : -1;
    switch (wait_.wait(news, POLLIN, deadline)) {
      case Woke::stopped: return false;
      case Woke::timed_out: return true;
      case Woke::ready:
      case Woke::hung_up:
        if (watch_.changed()) {
          ++early_tries_;
          tried_on_news_ = true;
          return true;
        }
        break;
    }
  }
}
