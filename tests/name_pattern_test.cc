// The names of files by time: a taken name's numbers list in the order the
// files were made, and a pattern knows the names it can have made at a real
// time, and no others.
#include "name_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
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

// A pattern, names it makes (at some real time, taken more than once, in
// progress), and names it cannot make: no such time, or text of another's.
struct PatternCase {
  const char* pattern;
  std::vector<std::string> made;
  std::vector<std::string> not_made;
};

void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.pattern; }

class Reads : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Reads, OnlyNamesThePatternMakesAtARealTime) {
  const PatternCase& c = GetParam();
  const NamePattern pattern(c.pattern);
  for (const std::string& name : c.made) EXPECT_TRUE(pattern.matches(name)) << c.pattern << " makes " << name;
  for (const std::string& name : c.not_made) {
    EXPECT_FALSE(pattern.matches(name)) << c.pattern << " cannot make " << name;
  }
}

// Every name the pattern makes is its own: for a time every day and some
// hours over ten years, year ends and leap days among them, in the local
// time names are made in, and each taken twice and in progress too.
TEST_P(Reads, EveryNameThePatternMakesIsItsOwn) {
  const PatternCase& c = GetParam();
  const NamePattern pattern(c.pattern);
  int rejected = 0;
  for (std::time_t t = 1'546'300'800; t < 1'861'920'000; t += 86'400 + 3'607) {  // 2019 to 2029
    std::tm local{};
    localtime_r(&t, &local);
    char name[256];
    const std::string made(name, std::strftime(name, sizeof name, c.pattern, &local));
    for (const std::string& as : {made, numbered(made, 1), made + ".part"}) {
      if (!pattern.matches(as) && ++rejected <= 3) ADD_FAILURE() << c.pattern << " makes " << as;
    }
  }
  EXPECT_EQ(0, rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, Reads,
    ::testing::Values(
        // The service's pattern: a folder a day, a file by the second in UTC.
        PatternCase{"%Y-%m-%d/%H%M%SZ.flac",
                    {"2026-12-21/140000Z.flac", "2020-02-29/235960Z.flac", "2026-12-21/140000Z.flac.part",
                     "2026-12-21/140000Z_001.flac", "2026-12-21/140000Z_002.flac.part", "2026-12-21/140000Z_1000.flac"},
                    {"2026-13-01/000000Z.flac", "2026-00-01/000000Z.flac", "2026-01-06/250000Z.flac",
                     "2026-01-06/240000Z.flac", "2026-01-06/006000Z.flac", "2026-01-06/000061Z.flac",
                     "2021-02-29/000000Z.flac", "2020-02-30/000000Z.flac", "2026-04-31/000000Z.flac",
                     "2026-12-21/140000Z_000.flac", "2026-12-21/140000Z_0001.flac", "2026-12-21/140000Z_01.flac",
                     "2026-12-21/140000Z.flac.bak", "2026-12-21/140000Z.wav", "2026-12-21/140000.flac",
                     "x2026-12-21/140000Z.flac", "2026-12-21/140000Zx.flac", "2026-12-21/14000Z.flac",
                     "2026-12-21/sub/140000Z.flac", "140000Z.flac", "notes/140000Z.flac", "2026-12-21/ 40000Z.flac"}},
        PatternCase{"%Y-%m-%d/%H%M%S.wav",
                    {"2026-12-21/140000.wav", "2026-12-21/140000.wav.part", "2026-12-21/140000_002.wav.part"},
                    {"2026-12-21/14000.wav", "2026-12-21/140000.flac", "notes/140000.wav", "140000.wav",
                     "2026-12-21/sub/140000.wav", "2026-12-21/140000.wav.bak", "2026-12-21/140000.wav.part.part"}},
        // Absolute, by the day of the year.
        PatternCase{"/abs/dir/%Y/%j.wav",
                    {"/abs/dir/2020/366.wav", "/abs/dir/2021/365.wav", "/abs/dir/2021/001.wav",
                     "/abs/dir/2021/001_001.wav"},
                    {"/abs/dir/2021/366.wav", "/abs/dir/2021/000.wav", "/abs/dir/2021/367.wav", "/abs/dir/2021/1.wav",
                     "abs/dir/2021/001.wav", "/abs/other/2021/001.wav", "/abs/dir/2021/001.wav.tmp"}},
        // A fixed folder below a conversion; no year, no 30 February.
        PatternCase{"%Y/audio/%m%d.wav",
                    {"2026/audio/1221.wav", "2020/audio/0229.wav"},
                    {"2026/audio/0229.wav", "2026/audio/1301.wav", "2026/audio/0230.wav", "2026/other/1221.wav",
                     "2026/audio/x/1221.wav", "2026/1221.wav"}},
        PatternCase{"%Y-%m.wav", {"2026-12.wav", "2026-01.wav"}, {"2026-13.wav", "2026-00.wav", "2026-1.wav"}},
        PatternCase{"%m%d.wav", {"0229.wav", "1231.wav"}, {"0230.wav", "0431.wav", "1232.wav", "0001.wav"}},
        PatternCase{"rec.d/%H.wav", {"rec.d/14.wav"}, {"recXd/14.wav", "rec.d/24.wav"}},
        PatternCase{"take.wav", {"take.wav", "take_001.wav.part"}, {"take-1.wav", "take_01.wav", "take.wav_001"}},
        // The number before the last dot, as numbered() puts it, though
        // conversions follow it.
        PatternCase{"rec.%H%M", {"rec.1400", "rec_001.1400", "rec_002.1400.part"}, {"rec.1400_001", "rec.2400"}},
        PatternCase{"100%%-%H.wav", {"100%-14.wav"}, {"100%%-14.wav", "100%-24.wav"}},
        // Year, century and year of the century.
        PatternCase{"%C%y-%m-%d.wav", {"2000-02-29.wav", "2026-12-21.wav"}, {"2100-02-29.wav", "2021-02-29.wav"}},
        PatternCase{"%y%m%d.wav", {"200229.wav", "000229.wav", "261221.wav"},
                    {"210229.wav", "261301.wav", "26121.wav"}},
        PatternCase{"%Y-%C.wav", {"2026-20.wav"}, {"2026-19.wav", "2026-2.wav"}},
        // ISO 8601 weeks: 1 January 2027 is in the 53rd week of 2026.
        PatternCase{"%F %G-W%V-%u.wav",
                    {"2027-01-01 2026-W53-5.wav", "2026-12-21 2026-W52-1.wav"},
                    {"2027-01-01 2027-W53-5.wav", "2027-01-01 2026-W52-5.wav", "2027-01-01 2026-W53-4.wav",
                     "2026-12-21 2026-W51-1.wav"}},
        PatternCase{"%G-W%V-%u.wav", {"2026-W53-7.wav", "2026-W01-1.wav"},
                    {"2026-W54-1.wav", "2026-W00-1.wav", "2026-W01-0.wav", "2026-W01-8.wav", "2026-W1-1.wav"}},
        PatternCase{"%F-%g.wav", {"2027-01-01-26.wav"}, {"2027-01-01-27.wav"}},
        // Weeks from Sunday and from Monday, and weekdays by number.
        PatternCase{"%F-%U-%W.wav", {"2026-12-21-51-51.wav", "2026-12-20-51-50.wav"},
                    {"2026-12-21-52-51.wav", "2026-12-20-51-51.wav"}},
        PatternCase{"%U%W.wav", {"5353.wav", "0000.wav"}, {"5453.wav", "5354.wav"}},
        PatternCase{"%Y-%m-%d-%u.wav", {"2026-12-21-1.wav", "2026-12-20-7.wav"},
                    {"2026-12-21-2.wav", "2026-12-20-0.wav", "2026-12-21-8.wav"}},
        PatternCase{"%F-%w.wav", {"2026-12-20-0.wav", "2026-12-21-1.wav"}, {"2026-12-20-7.wav", "2026-12-21-2.wav"}},
        // The day of the year beside the month and the day.
        PatternCase{"%Y%m%d-%j.wav", {"20261221-355.wav", "20200229-060.wav"},
                    {"20261221-356.wav", "20210301-061.wav"}},
        // Days and hours padded with spaces; hours of twelve.
        PatternCase{"%b%e.wav", {"Feb29.wav", "Feb 1.wav"}, {"Feb30.wav", "Feb01.wav", "Apr31.wav", "Feb 0.wav"}},
        PatternCase{"%k.wav", {" 0.wav", "23.wav"}, {"00.wav", "24.wav", "0.wav"}},
        PatternCase{"%I%p.wav", {"12AM.wav", "01PM.wav"}, {"00AM.wav", "13PM.wav", "12am.wav", "01XM.wav"}},
        PatternCase{"%H-%I%p.wav", {"13-01PM.wav", "00-12AM.wav"}, {"13-01AM.wav", "13-02PM.wav", "12-12AM.wav"}},
        PatternCase{"%l%P.wav", {" 1pm.wav", "12am.wav"}, {"01pm.wav", " 0am.wav", "13pm.wav", " 1PM.wav"}},
        PatternCase{"%H%M.wav", {"2359.wav"}, {"2360.wav", "2400.wav"}},
        PatternCase{"%S.wav", {"60.wav", "00.wav"}, {"61.wav", "6.wav"}},
        PatternCase{"%R.wav", {"23:59.wav"}, {"24:00.wav", "23:60.wav"}},
        PatternCase{"/srv/audio/%F/%T.wav", {"/srv/audio/2026-12-21/14:00:00.wav"},
                    {"/srv/audio/2026-02-29/14:00:00.wav", "/srv/audio/2026-12-21/24:00:00.wav"}},
        PatternCase{"%D.wav", {"12/21/26.wav", "02/29/24.wav"}, {"02/29/26.wav", "13/01/26.wav"}},
        // Names of days and months, as the C library writes them here.
        PatternCase{"%a-%H.wav", {"Mon-14.wav"}, {"Mon/x-14.wav", "Mox-14.wav", "mon-14.wav"}},
        PatternCase{"%Y-%m-%d/%a-%H%M%S.wav", {"2026-12-21/Mon-140000.wav", "2020-02-29/Sat-000000.wav"},
                    {"2026-12-21/Tue-140000.wav", "2026-12-21/Monday-140000.wav", "2026-13-21/Mon-140000.wav"}},
        PatternCase{"%A %F.wav", {"Monday 2026-12-21.wav"}, {"Tuesday 2026-12-21.wav", "Mon 2026-12-21.wav"}},
        PatternCase{"%d %b %Y.wav", {"21 Dec 2026.wav"},
                    {"31 Feb 2026.wav", "21 Dez 2026.wav", "21 December 2026.wav"}},
        PatternCase{"%B-%d.wav", {"February-29.wav"}, {"February-30.wav", "Feb-28.wav"}},
        PatternCase{"%h%d.wav", {"Apr30.wav"}, {"Apr31.wav"}},
        // Seconds since 1970 say all of the time (here, what time zone they
        // are read in leaves the year and the seconds alone).
        PatternCase{"%s.wav", {"1797861600.wav", "0.wav"}, {"01797861600.wav", "-0.wav", "1.5.wav", "x.wav"}},
        PatternCase{"%s-%Y-%S.wav", {"1782000007-2026-07.wav"}, {"1782000007-2027-07.wav", "1782000007-2026-08.wav"}},
        // Time zones, to their shape.
        PatternCase{"%H%M%z.wav", {"1400+0100.wav", "1400-0530.wav"},
                    {"1400+01.wav", "14000100.wav", "1400+01:00.wav"}},
        PatternCase{"%H%M%Z.wav", {"1400UTC.wav", "1400CET.wav", "1400+03.wav"}, {"1400U/TC.wav", "1400U_C.wav"}},
        // The locale's own forms, as it writes them (here the C locale's).
        PatternCase{"%c.wav", {"Mon Dec 21 14:00:00 2026.wav", "Fri Jan  1 00:00:00 2027.wav"},
                    {"Tue Dec 21 14:00:00 2026.wav", "Mon Dec 21 24:00:00 2026.wav", "Fri Jan 01 00:00:00 2027.wav"}},
        PatternCase{"%x %X.wav", {"12/21/26 14:00:00.wav"}, {"02/30/26 14:00:00.wav", "12/21/26 14:60:00.wav"}},
        PatternCase{"%r.wav", {"02:00:00 PM.wav"}, {"14:00:00 PM.wav"}},
        // Modifiers that change nothing here, flags and widths.
        PatternCase{"%Ey-%Om-%Od.wav", {"28-02-29.wav"}, {"26-02-29.wav", "26-13-01.wav"}},
        PatternCase{"%-m-%-d-%_H.wav", {"2-29- 9.wav", "12-1-23.wav"},
                    {"02-29- 9.wav", "2-30- 9.wav", "2-29-09.wav", "2-29-24.wav", "2-29-9.wav"}},
        PatternCase{"%^a %-d %10B %_5Y.wav", {"MON 21   December  2026.wav"},
                    {"MON 21   December  2025.wav", "Mon 21   December  2026.wav", "MON 21 December  2026.wav"}},
        PatternCase{"%12F %^c.wav", {"  2026-12-21 MON DEC 21 14:00:00 2026.wav"},
                    {"  2026-12-21 Mon Dec 21 14:00:00 2026.wav", "  2026-12-21 TUE DEC 21 14:00:00 2026.wav",
                     "  2026-12-20 MON DEC 21 14:00:00 2026.wav", "   2026-12-21 MON DEC 21 14:00:00 2026.wav"}},
        PatternCase{"%F-%_3j-%-V.wav", {"2026-12-21-355-52.wav", "2027-01-01-  1-53.wav"},
                    {"2026-12-21-354-52.wav", "2027-01-01-001-53.wav", "2026-12-21-355-53.wav"}},
        PatternCase{"%-V-%_U.wav", {"1- 0.wav", "53-53.wav"}, {"01- 0.wav", "54- 0.wav", "0- 0.wav", "1-00.wav"}},
        PatternCase{"%H%n%M%t.wav", {"14\n00\t.wav"}, {"14 00\t.wav", "14\n00 .wav"}},
        // A conversion not known here: anything but a slash.
        PatternCase{"%Q-%H.wav", {"%Q-14.wav", "anything-14.wav"}, {"a/b-14.wav", "%Q-24.wav"}}));

// The time zone of the process, for as long as it lives, then the one
// before.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> before_;
};

// A count of seconds says the time in the local zone, as names are made
// in it: here three and a half hours behind UTC, and one less in summer.
TEST(NamePattern, SecondsSayTheLocalTime) {
  const ScopedZone zone("NST3:30NDT,M3.2.0,M11.1.0");
  const std::string seconds_and_time = "%s %F %T.wav";
  const NamePattern pattern(seconds_and_time);
  for (std::time_t t = 1'767'225'600; t < 1'830'297'600; t += 86'400 + 3'607 * 3) {  // 2026 and 2027
    std::tm local{};
    std::tm utc{};
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    char name[64];
    const std::string in_local(name, std::strftime(name, sizeof name, seconds_and_time.c_str(), &local));
    const std::string in_utc =
        std::to_string(t) + std::string(name, std::strftime(name, sizeof name, " %F %T.wav", &utc));
    ASSERT_TRUE(pattern.matches(in_local)) << in_local;
    ASSERT_FALSE(pattern.matches(in_utc)) << in_utc;
  }
}

}  // namespace
