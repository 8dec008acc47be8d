#include "test_tone.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kAmplitude = 8000.0;
constexpr std::size_t kFramesPerBlock = kPayloadSize / 4;

std::int16_t sample(double hz, std::uint64_t frame) {
  // The phase is taken modulo one period in integers, so it stays exact
  // however long the board runs.
  const auto period = static_cast<std::uint64_t>(kSampleRate);
  const double t = static_cast<double>(frame % period) / kSampleRate;
  return static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(2 * std::numbers::pi * hz * t)));
}

void put_le16(std::uint8_t* p, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
}

}  // namespace

Payload tone_block(std::uint64_t index) {
  Payload block{};
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    const std::uint64_t frame = index * kFramesPerBlock + i;
    put_le16(&block[i * 4], sample(440.0, frame));
    put_le16(&block[i * 4 + 2], sample(660.0, frame));
  }
  return block;
}
