// The names of files by time: a taken name's numbers list in the order the
// files were made, and a pattern knows the names it can have made, and no
// others.
#include "name_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// As `ls` lists them in the C locale: byte by byte.
std::vector<std::string> listed(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NamePattern, NumberedNamesListInTheOrderTheyWereMade) {
  std::vector<std::string> made = {"take.wav"};
  for (int n = 1; n <= 999; ++n) made.push_back(numbered("take.wav", n));
  EXPECT_EQ(made, listed(made));
  EXPECT_EQ("take_012.wav", made[12]);

  // Names by the second, one of them taken twice within its second.
  const std::vector<std::string> seconds = {"090504.wav", numbered("090504.wav", 1), numbered("090504.wav", 2),
                                            "090505.wav"};
  EXPECT_EQ(seconds, listed(seconds));
}

struct NumberCase {
  const char* name;
  const char* numbered;
};

class Numbered : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbered, GoesBeforeTheExtensionOfTheFilesOwnName) {
  EXPECT_EQ(GetParam().numbered, numbered(GetParam().name, 1));
}

INSTANTIATE_TEST_SUITE_P(Names, Numbered,
                         ::testing::Values(NumberCase{"take.wav", "take_001.wav"},
                                           NumberCase{"rec.d/take", "rec.d/take_001"},
                                           NumberCase{"/srv/audio/2026.12.21.wav", "/srv/audio/2026.12.21_001.wav"},
                                           NumberCase{".wav", ".wav_001"}));

struct MatchCase {
  const char* pattern;
  const char* path;
  bool matches;
};

class Matches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matches, OnlyWhatThePatternCanName) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(c.matches, NamePattern(c.pattern).matches(c.path)) << c.pattern << " and " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Matches,
    ::testing::Values(MatchCase{"%Y-%m-%d/%H%M%S.wav", "2026-12-21/140000.wav", true},
                      MatchCase{"%Y-%m-%d/%H%M%S.wav", "2026-12-21/140000.wav.part", true},
                      MatchCase{"%Y-%m-%d/%H%M%S.wav", "2026-12-21/140000_002.wav.part", true},
                      MatchCase{"%Y-%m-%d/%H%M%S.wav", "2026-12-21/14000.wav", false},
                      MatchCase{"%Y-%m-%d/%H%M%S.wav", "2026-12-21/140000.flac", false},
                      MatchCase{"%Y-%m-%d/%H%M%S.wav", "notes/140000.wav", false},
                      MatchCase{"%Y-%m-%d/%H%M%S.wav", "140000.wav", false},
                      MatchCase{"%Y-%m-%d/%H%M%S.wav", "2026-12-21/sub/140000.wav", false},
                      MatchCase{"%Y-%m-%d/%H%M%S.wav", "2026-12-21/140000.wav.bak", false},
                      MatchCase{"rec.d/%H.wav", "rec.d/14.wav", true},
                      MatchCase{"rec.d/%H.wav", "recXd/14.wav", false},
                      MatchCase{"/srv/audio/%F/%T.wav", "/srv/audio/2026-12-21/14:00:00.wav", true},
                      MatchCase{"100%%-%H.wav", "100%-14.wav", true},
                      MatchCase{"take.wav", "take_001.wav.part", true},
                      MatchCase{"take.wav", "take-1.wav", false},
                      MatchCase{"%a-%H.wav", "Mon-14.wav", true},
                      MatchCase{"%a-%H.wav", "Mon/x-14.wav", false}));

}  // namespace
