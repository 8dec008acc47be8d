// The clicks in a recording of the board's tone (tone_clicks.h), as the
// click measurement finds them: none in the tone itself, and one for each
// place where frames were lost, given twice or replaced by silence, with how
// far the tone moved on against the recording's time (frames lost, less the
// silence put in).
#include "tone_clicks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "test_tone.h"

namespace {

// The tone's frames [from, to), as 16-bit stereo samples.
std::vector<std::int16_t> tone(std::size_t from, std::size_t to) {
  std::vector<std::int16_t> out;
  for (std::size_t frame = from; frame < to; ++frame) {
    const Payload block = tone_block(frame / 128);
    const std::size_t at = frame % 128 * 4;
    out.push_back(static_cast<std::int16_t>(block[at] | block[at + 1] << 8));
    out.push_back(static_cast<std::int16_t>(block[at + 2] | block[at + 3] << 8));
  }
  return out;
}

void append(std::vector<std::int16_t>& to, const std::vector<std::int16_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

struct Case {
  const char* name;
  long frames_moved;       // lost (> 0) or given again (< 0), at frame 40000
  std::size_t silence = 0;  // frames of silence put there
  long shift = 0;           // how far the tone moved on against the recording's time, modulo 1/220 s
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Clicks : public ::testing::TestWithParam<Case> {};

TEST(Clicks, NoneInTheToneItself) {
  std::vector<std::int16_t> heard(2 * 1600, 0);  // the silence before the tone
  append(heard, tone(0, 160000));
  const ToneClicks found = find_tone_clicks(heard);
  EXPECT_NEAR(1600.0, static_cast<double>(found.began), 2);
  EXPECT_NEAR(440, found.left_hz, 0.01);
  EXPECT_NEAR(660, found.right_hz, 0.01);
  EXPECT_TRUE(found.clicks.empty()) << "a click at frame " << found.clicks.front().frame;
}

// A quantum of a 48000 Hz graph (512 samples) is 171 frames here, 25 modulo
// 1/220 s; a cycle of the source's 20 ms is 320, 29 modulo 1/220 s.
TEST_P(Clicks, OneWhereTheToneBroke) {
  const Case& c = GetParam();
  std::vector<std::int16_t> heard = tone(0, 40000);
  append(heard, std::vector<std::int16_t>(2 * c.silence, 0));
  append(heard, tone(static_cast<std::size_t>(40000 + c.frames_moved), 120000));
  const ToneClicks found = find_tone_clicks(heard);
  ASSERT_EQ(1u, found.clicks.size());
  EXPECT_NEAR(40000.0, static_cast<double>(found.clicks[0].frame), 80);
  EXPECT_NEAR(static_cast<double>(c.shift), static_cast<double>(found.clicks[0].shift), 2);
  EXPECT_EQ(c.silence > 0, found.clicks[0].silence);
}

INSTANTIATE_TEST_SUITE_P(Breaks, Clicks,
                         ::testing::Values(Case{"AQuantumLost", 171, 0, 25}, Case{"ACycleLost", 320, 0, 29},
                                           Case{"ACycleGivenTwice", -320, 0, -29}, Case{"AFrameLost", 1, 0, 1},
                                           Case{"ASilenceInPlaceOfACycle", 320, 320, 0},
                                           Case{"ASilenceAndNothingLost", 0, 300, -9}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
