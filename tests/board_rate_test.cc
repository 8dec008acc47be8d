// The board's rate as measured from the arrival times of its blocks, in
// simulated time: hours of a board in milliseconds, the same every run.
//
// The simulated board sends by its own crystal, some ppm fast or slow; each
// block's last byte reaches the machine on the next 1 ms USB frame, and the
// reader takes it a few ms later, or, now and then, only after a stall of
// 30-60 ms, when the blocks that piled up arrive together.
#include "board_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "board_pace.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr nanoseconds kFrame = milliseconds(1);

// How a simulated board's blocks reach the reader.
struct Link {
  nanoseconds jitter = milliseconds(3);  // each read late by up to this
  int stall_every = 3000;                // one read in this many stalls (0: none)
  nanoseconds stall_least = milliseconds(30);
  nanoseconds stall_most = milliseconds(60);
  int lose_every = 0;  // every this many blocks one lost on the way (0: none)
  // A busy spell of `busy_for` every `busy_every` (0: none), each read
  // late by at least `busy_late` besides.
  nanoseconds busy_every{0};
  nanoseconds busy_for{0};
  nanoseconds busy_late{0};
};

// A board on a link, fed block by block into a BoardRate.
class Board {
 public:
  Board(BoardRate& rate, long ppm, std::uint64_t seed, Link link = {})
      : rate_(rate), ppm_(ppm), link_(link), rng_(seed) {}

  // The board sends for `d` more of the machine's time.
  void send_for(nanoseconds d) {
    const WaitClock::time_point until = now_ + d;
    while (true) {
      const WaitClock::time_point sent = start_ + block_due_after(sent_, ppm_);
      if (sent > until) break;
      ++sent_;
      if (link_.lose_every > 0 && sent_ % static_cast<std::uint64_t>(link_.lose_every) == 0) continue;
      if (rate_.block_arrived(arrival(sent))) ++told_;
    }
    now_ = until;
  }

  // Unplugged and plugged back a moment later: a new connection, its blocks
  // counted from 0 again, and the board's own count with them.
  void reconnect(long ppm) {
    ppm_ = ppm;
    now_ += seconds(2);
    start_ = now_;
    sent_ = 0;
    rate_.restart();
  }

  int times_told() const { return told_; }

 private:
  // When a block sent at `sent` reaches the reader: on the next USB frame,
  // read a little later, or after a stall, and never before the one before.
  WaitClock::time_point arrival(WaitClock::time_point sent) {
    const auto since_zero = sent.time_since_epoch();
    WaitClock::time_point at{(since_zero / kFrame + 1) * kFrame};
    at += nanoseconds(rng_() % static_cast<std::uint64_t>(link_.jitter.count() + 1));
    if (link_.busy_every.count() > 0 && (at - start_) % link_.busy_every < link_.busy_for) at += link_.busy_late;
    if (link_.stall_every > 0 && rng_() % static_cast<std::uint64_t>(link_.stall_every) == 0) {
      const auto extra = link_.stall_most - link_.stall_least;
      stalled_until_ = at + link_.stall_least + nanoseconds(rng_() % static_cast<std::uint64_t>(extra.count() + 1));
    }
    last_ = std::max({at, last_, stalled_until_});
    return last_;
  }

  BoardRate& rate_;
  long ppm_;
  Link link_;
  std::mt19937_64 rng_;
  WaitClock::time_point now_{seconds(1000)};
  WaitClock::time_point start_{now_};
  std::uint64_t sent_ = 0;
  WaitClock::time_point last_{};
  WaitClock::time_point stalled_until_{};
  int told_ = 0;
};

// The estimate holds the truth within its bound, the bound is no more than
// `most`, and another thread reads the same.
void expect_within(const BoardRate& rate, double truth, double most) {
  ASSERT_TRUE(rate.estimate().has_value());
  const RateEstimate e = *rate.estimate();
  EXPECT_LE(std::abs(e.offset_ppm - truth), e.bound_ppm) << "estimate " << e.offset_ppm << " +- " << e.bound_ppm;
  EXPECT_LE(e.bound_ppm, most) << "estimate " << e.offset_ppm << " +- " << e.bound_ppm;
  EXPECT_EQ(e.offset_ppm, rate.published_offset_ppm());
  EXPECT_EQ(e.bound_ppm, rate.published_bound_ppm());
}

void expect_unknown(const BoardRate& rate) {
  EXPECT_FALSE(rate.estimate().has_value());
  EXPECT_TRUE(std::isnan(rate.published_offset_ppm()));
  EXPECT_TRUE(std::isnan(rate.published_bound_ppm()));
}

struct BoardCase {
  const char* name;
  long ppm;
};

class Boards : public ::testing::TestWithParam<BoardCase> {};

// Nothing is said for the first two minutes; by ten minutes the rate is
// known to a few ppm, and by an hour (the window) to under one, where it
// stays as the window moves on. Three runs of each board, each its own
// delays and stalls. A board 1 ppm fast moves its blocks across a 1 ms USB
// frame in 17 minutes: for minutes they arrive at one place of the frames,
// as if on time, and only the bound's floor of a frame holds the truth.
TEST_P(Boards, AreMeasuredWithinTheBoundWhichNarrowsWithTime) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    BoardRate rate;
    Board board(rate, GetParam().ppm, seed);
    const auto truth = static_cast<double>(GetParam().ppm);
    board.send_for(minutes(1) + seconds(50));
    expect_unknown(rate);
    board.send_for(minutes(8) + seconds(10));
    expect_within(rate, truth, 6);
    board.send_for(minutes(50));
    expect_within(rate, truth, 1);
    board.send_for(minutes(70));
    expect_within(rate, truth, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, Boards,
                         ::testing::Values(BoardCase{"OnTime", 0}, BoardCase{"OnTheUsbFramesForMinutes", 1},
                                           BoardCase{"AGoodCrystal", 37},
                                           BoardCase{"ThousandSlow", -1000}, BoardCase{"ThousandFast", 1000},
                                           BoardCase{"FiveThousandFast", 5000}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A machine busy for half a minute every seven, each read 20 ms late
// meanwhile, raises whole runs of the envelope at once: the bound widens
// with the spread and still holds the truth, from the first estimate on.
TEST(BoardRate, ABusyMachineWidensTheBound) {
  Link busy;
  busy.busy_every = minutes(7);
  busy.busy_for = seconds(25);
  busy.busy_late = milliseconds(20);
  for (const long ppm : {0L, 1000L}) {
    SCOPED_TRACE(ppm);
    BoardRate rate;
    Board board(rate, ppm, 1, busy);
    board.send_for(minutes(2) + seconds(5));
    expect_within(rate, static_cast<double>(ppm), 1000);
    board.send_for(minutes(8));
    expect_within(rate, static_cast<double>(ppm), 150);
    board.send_for(minutes(50));
    expect_within(rate, static_cast<double>(ppm), 25);
  }
}

// A block lost on the way is a block the board did not send: one in a
// thousand lost makes a board on time seem 1000 ppm slow.
TEST(BoardRate, LostBlocksShowAsASlowerRate) {
  BoardRate rate;
  Link losing;
  losing.lose_every = 1000;
  Board board(rate, 0, 1, losing);
  board.send_for(minutes(60));
  expect_within(rate, -1000, 10);
}

// A new connection is measured from its own blocks alone: a board far off
// before does not pull the next connection's estimate.
TEST(BoardRate, ARestartForgetsTheOldConnection) {
  BoardRate rate;
  Board board(rate, 5000, 1);
  board.send_for(minutes(30));
  expect_within(rate, 5000, 3);
  board.reconnect(0);
  expect_unknown(rate);
  board.send_for(minutes(1));
  expect_unknown(rate);
  board.send_for(minutes(9));
  expect_within(rate, 0, 6);
}

// Connections of a board, one after the other.
struct Spell {
  long ppm;
  nanoseconds lasting;
};

struct FarOffCase {
  const char* name;
  std::vector<Spell> connections;
  int told;  // times the offset was news
};

class FarOff : public ::testing::TestWithParam<FarOffCase> {};

TEST_P(FarOff, IsNewsOnceItHasHeldForTenMinutes) {
  BoardRate rate;
  Board board(rate, GetParam().connections.front().ppm, 1);
  for (std::size_t i = 0; i < GetParam().connections.size(); ++i) {
    if (i > 0) board.reconnect(GetParam().connections[i].ppm);
    board.send_for(GetParam().connections[i].lasting);
  }
  EXPECT_EQ(GetParam().told, board.times_told());
}

// The first estimate comes at two minutes, already far beyond 1000 ppm for
// a board 1500 off: it has held ten minutes at twelve.
INSTANTIATE_TEST_SUITE_P(
    Boards, FarOff,
    ::testing::Values(FarOffCase{"Fast", {{1500, minutes(120)}}, 1}, FarOffCase{"Slow", {{-1500, minutes(120)}}, 1},
                      FarOffCase{"JustWithinFast", {{999, minutes(120)}}, 0},
                      FarOffCase{"JustWithinSlow", {{-999, minutes(120)}}, 0},
                      FarOffCase{"JustBeyondFast", {{1001, minutes(120)}}, 1},
                      FarOffCase{"JustBeyondSlow", {{-1001, minutes(120)}}, 1},
                      FarOffCase{"HeldForNineMinutes", {{1500, minutes(11)}, {0, minutes(60)}}, 0},
                      FarOffCase{"HeldForElevenMinutes", {{1500, minutes(13)}, {0, minutes(60)}}, 1},
                      FarOffCase{"NineMinutesOnEachOfTwoConnections", {{1500, minutes(11)}, {1500, minutes(11)}}, 0},
                      FarOffCase{"OncePerRunThoughEveryConnectionHolds",
                                 {{1500, minutes(30)}, {-1500, minutes(30)}, {1500, minutes(30)}},
                                 1}),
    [](const auto& tc) { return std::string(tc.param.name); });


}  // namespace
