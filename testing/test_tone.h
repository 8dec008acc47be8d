// The simulated board's audio: a steady test tone, 440 Hz on the left
// channel and 660 Hz on the right, as 16-bit little-endian stereo at 16000 Hz.
#pragma once

#include <cstdint>

#include "block_framing.h"

// The payload of block number `index` of the tone; consecutive blocks join
// without a click.
Payload tone_block(std::uint64_t index);
