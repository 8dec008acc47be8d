// The 44 bytes of the WAV header, checked against hand-made expectations.
#include "wav_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "unique_file.h"

namespace {

// Builds the expected bytes by hand and compares them whole with what the WAV functions produce,
// so a wrong size, order or offset fails. The fixed header goes through a real temporary file, and
// its end position is taken before the rewind that makes it readable. The date chunk and the
// two-argument header are compared in memory. The limit checks tie both together, since the 46
// bytes of the date chunk must still fit in the 32-bit RIFF size.
std::vector<unsigned char> header_for(std::uint32_t data_bytes, long* position) {
  UniqueFile f(std::tmpfile());
  // Something to overwrite, so that the seek to offset 0 is proven.
  std::fputs("0123456789012345678901234567890123456789012345678901234567890", f.get());
  EXPECT_TRUE(write_wav_header(f.get(), data_bytes));
  *position = std::ftell(f.get());
  std::vector<unsigned char> bytes(44);
  // C requires a reposition between writing and reading the same stream; it also undoes the offset
  // just recorded.
  std::rewind(f.get());
  EXPECT_EQ(44u, std::fread(bytes.data(), 1, bytes.size(), f.get()));
  return bytes;
}

struct HeaderCase {
  std::uint32_t data_bytes;
  // Here it is data_bytes + 36, with no date chunk counted: 1025 + 36 = 1061 = 0x0425, stored as
  // 25 04 00 00.
  std::vector<unsigned char> riff_size;  // bytes 4-7
  std::vector<unsigned char> data_size;  // bytes 40-43
};

class WavHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeader, IsTheCanonicalPcmHeaderInLittleEndian) {
  const HeaderCase& c = GetParam();
  std::vector<unsigned char> expected = {'R', 'I', 'F', 'F'};
  expected.insert(expected.end(), c.riff_size.begin(), c.riff_size.end());
  // The rates follow from each other: 2 channels of 2 bytes give a block_align of 4, and 16000 * 4
  // = 64000 bytes/s.
  const std::vector<unsigned char> fixed = {
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0,              // fmt_size
      1, 0,                     // PCM
      2, 0,                     // channels
      0x80, 0x3E, 0, 0,         // 16000 Hz
      0x00, 0xFA, 0, 0,         // 64000 bytes/s
      4, 0,                     // block_align
      16, 0,                    // bits
      'd', 'a', 't', 'a'};
  expected.insert(expected.end(), fixed.begin(), fixed.end());
  expected.insert(expected.end(), c.data_size.begin(), c.data_size.end());

  long position = 0;
  EXPECT_EQ(expected, header_for(c.data_bytes, &position));
  EXPECT_EQ(44, position);
}

// The last case is the largest length whose size field still fits: 0xFFFFFFDB + 36 = 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WavHeader,
    ::testing::Values(HeaderCase{0, {0x24, 0, 0, 0}, {0, 0, 0, 0}},
                      HeaderCase{512, {0x24, 0x02, 0, 0}, {0x00, 0x02, 0, 0}},
                      HeaderCase{1025, {0x25, 0x04, 0, 0}, {0x01, 0x04, 0, 0}},
                      HeaderCase{0x12345679, {0x9D, 0x56, 0x34, 0x12}, {0x79, 0x56, 0x34, 0x12}},
                      HeaderCase{0xFFFFFFDB, {0xFF, 0xFF, 0xFF, 0xFF}, {0xDB, 0xFF, 0xFF, 0xFF}}));

// riff_size counts the data, 36 bytes of header and the 46 of the date chunk.
TEST(WavHeader, RoomEndsWhereRiffSizeWouldPassFourGibibytes) {
  constexpr std::uint32_t last_block_start = 0xFFFFFE00;  // 2^32 - 512
  EXPECT_TRUE(wav_has_room(0, 512));
  EXPECT_TRUE(wav_has_room(last_block_start - 512, 512));
  // 0xFFFFFE00 + 512 is already 2^32, so a sum kept in 32 bits would wrap to 0 and seem to fit.
  EXPECT_FALSE(wav_has_room(last_block_start, 512));
  EXPECT_TRUE(wav_has_room(0xFFFFFFAD - 1, 1));  // riff_size with the date exactly 4,294,967,295
  EXPECT_FALSE(wav_has_room(0xFFFFFFAD, 1));
}

struct DateCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* tz;
  const char* date;
};

class WavDate : public ::testing::TestWithParam<DateCase> {};

// The chunk after the audio that says when it began, in local time with the
// offset from UTC, read with the layout of its own bytes.
TEST_P(WavDate, IsAnInfoListWithTheStartTime) {
  // TZ is process-wide, so it is cleared again once the chunk is built, before later tests run.
  setenv("TZ", GetParam().tz, 1);
  tzset();
  const WavDateChunk chunk = wav_date_chunk(1798200000);  // 2026-12-25 12:00:00 UTC
  unsetenv("TZ");
  tzset();
  // 26 is the 25-character date plus its NUL, already even, so no pad byte follows. 38 is 4 for
  // INFO, 8 for the ICRD header and those 26.
  std::vector<unsigned char> expected = {'L', 'I', 'S', 'T', 38, 0, 0, 0, 'I', 'N', 'F', 'O',
                                         'I', 'C', 'R', 'D', 26, 0, 0, 0};
  const std::string date = GetParam().date;
  expected.insert(expected.end(), date.begin(), date.end());
  expected.push_back(0);
  EXPECT_EQ(expected, std::vector<unsigned char>(chunk.begin(), chunk.end()));
}

// POSIX TZ offsets count westward, so -5:30 means +05:30 and 3 means -03:00.
INSTANTIATE_TEST_SUITE_P(Zones, WavDate,
                         ::testing::Values(DateCase{"Utc", "UTC0", "2026-12-25T12:00:00+00:00"},
                                           DateCase{"East", "<+0530>-5:30", "2026-12-25T17:30:00+05:30"},
                                           DateCase{"West", "<-03>3", "2026-12-25T09:00:00-03:00"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(WavHeader, CountsTheChunksAfterTheDataInRiffSize) {
  // The leading :: picks the header's type over the fixture of the same name. 512 + 36 + 46 = 594
  // = 0x0252.
  const ::WavHeader header = wav_header(512, 46);
  EXPECT_EQ((std::vector<unsigned char>{0x52, 0x02, 0, 0}), std::vector<unsigned char>(header.begin() + 4, header.begin() + 8));
  EXPECT_EQ((std::vector<unsigned char>{0x00, 0x02, 0, 0}), std::vector<unsigned char>(header.begin() + 40, header.end()));
}

}  // namespace
