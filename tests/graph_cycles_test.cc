// The sound server's cycles as the source meets them: a run of cycles one
// after another counts nothing, whatever their length; the position moving
// on by more than a cycle counts the cycles between as missed; a cycle that
// reaches the source after the next was due counts as late, one without a
// buffer for it to fill as missed; and nothing is
// compared across a restart of the stream or a change of driver.
#include "graph_cycles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000;

// A cycle of `duration` samples at 48000 Hz ending at `position`, due to be
// followed at `next_due` ms, reaching the source at `now` ms.
GraphCycle cycle(std::uint64_t position, std::uint64_t duration, std::int64_t now, std::int64_t next_due,
                 std::uint32_t clock = 30) {
  return GraphCycle{clock, position, duration, next_due * kMs, now * kMs};
}

struct Case {
  const char* name;
  std::vector<GraphCycle> cycles;
  bool restart_before_last = false;
  std::uint64_t missed = 0;
  std::uint64_t late = 0;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Cycles : public ::testing::TestWithParam<Case> {};

TEST_P(Cycles, CountsWhatWasMissedOrLate) {
  const Case& c = GetParam();
  GraphCycles cycles;
  for (std::size_t i = 0; i < c.cycles.size(); ++i) {
    if (c.restart_before_last && i + 1 == c.cycles.size()) cycles.restart();
    cycles.cycle(c.cycles[i]);
  }
  EXPECT_EQ(c.missed, cycles.missed());
  EXPECT_EQ(c.late, cycles.late());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Cycles,
    ::testing::Values(
        Case{"OneAfterAnother", {cycle(512, 512, 1, 11), cycle(1024, 512, 12, 22), cycle(1536, 512, 23, 33)}},
        Case{"TheQuantumGrows", {cycle(512, 512, 1, 11), cycle(1536, 1024, 12, 33), cycle(2560, 1024, 34, 54)}},
        Case{"OneMissed", {cycle(512, 512, 1, 11), cycle(1536, 512, 23, 33)}, false, 1},
        Case{"ThreeMissed", {cycle(512, 512, 1, 11), cycle(1024, 512, 12, 22), cycle(3072, 512, 44, 54)}, false, 3},
        Case{"LateForItsCycle", {cycle(512, 512, 1, 11), cycle(1024, 512, 25, 22)}, false, 0, 1},
        Case{"NoDueTimeKnown", {cycle(512, 512, 1, 0), cycle(1024, 512, 25, 0)}},
        Case{"AnotherDriver", {cycle(512, 512, 1, 11), cycle(90000, 512, 12, 22, 31)}},
        Case{"AfterARestart", {cycle(512, 512, 1, 11), cycle(90000, 512, 12, 22)}, true},
        Case{"TheClockStartedOver", {cycle(90000, 512, 1, 11), cycle(512, 512, 12, 22)}}),
    [](const auto& c) { return std::string(c.param.name); });

// A cycle that found no buffer for the source to fill went by without it,
// and the one after follows on from it: one missed, not two.
TEST(Cycles, OneWithoutABufferIsMissed) {
  GraphCycles cycles;
  cycles.cycle(cycle(512, 512, 1, 11));
  cycles.cycle(cycle(1024, 512, 12, 22));
  cycles.without_buffer();
  cycles.cycle(cycle(1536, 512, 23, 33));
  EXPECT_EQ(1u, cycles.missed());
}

}  // namespace
