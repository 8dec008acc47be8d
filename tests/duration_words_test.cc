// Durations as the messages say them: tenths below 10 s, whole seconds to a
// minute, minutes and seconds to an hour, then hours and minutes, each
// rounded down.
#include "duration_words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

std::string words(std::chrono::nanoseconds d) {
  char out[32];
  describe_duration(out, sizeof out, d);
  return out;
}

TEST(DurationWords, SaysEachRangeInItsOwnUnits) {
  const struct {
    std::chrono::nanoseconds d;
    const char* said;
  } cases[] = {
      {0ns, "0.0 s"},           {-5s, "0.0 s"},        {99ms, "0.0 s"},           {350ms, "0.3 s"},
      {9999ms, "9.9 s"},        {10s, "10 s"},         {59999ms, "59 s"},         {60s, "1 min 0 s"},
      {192s, "3 min 12 s"},     {3599s, "59 min 59 s"}, {3600s, "1 h 0 min"},     {7505s, "2 h 5 min"},
      {30 * 24h + 61s, "720 h 1 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.said, words(c.d)) << c.d.count() << " ns";
}

}  // namespace
