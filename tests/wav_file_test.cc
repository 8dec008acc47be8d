// A recording's file on its own: what a dated recording's finish leaves, to
// the byte.
#include "wav_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "board_fixture.h"

namespace {

std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, as the field is little-endian: bytes 00 06 00 00 give 0x600,
  // which is 1536.
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

TEST(WavFile, ADatedRecordingEndsWithItsDateChunkWhichTheRiffSizeCounts) {
  TempDir dir;
  WavRecording wav;
  Keeping keeping;
  keeping.in_progress = true;
  keeping.dated = 1'800'000'000;
  ASSERT_TRUE(wav.create(dir / "take.wav", keeping).ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "take.wav.part"));
  for (int i = 0; i < 3; ++i) {
    const Payload p = numbered_payload(i);
    ASSERT_EQ(Recording::Appended::yes, wav.append(p.data(), p.size()));
  }
  const Finished done = wav.finish(512);
  ASSERT_TRUE(done.status.ok()) << done.status.message();
  // Three payloads of 512 bytes each.
  EXPECT_EQ(1536u, done.data_bytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "take.wav.part"));

  const auto file = read_file(dir / "take.wav");
  // Header, samples and date chunk make 1626 bytes; the RIFF size leaves out its own first 8
  // bytes, so it reads 1618.
  ASSERT_EQ(44u + 1536 + 46, file.size());
  EXPECT_EQ(file.size() - 8, le32_at(file, 4)) << "riff_size counts the date chunk";
  EXPECT_EQ(1536u, le32_at(file, 40));
  EXPECT_EQ("LIST", std::string(file.begin() + 44 + 1536, file.begin() + 44 + 1536 + 4));
  // A chunk's size does not count its 8-byte head, so the 46-byte chunk says 38.
  EXPECT_EQ(38u, le32_at(file, 44 + 1536 + 4));
}

}  // namespace
