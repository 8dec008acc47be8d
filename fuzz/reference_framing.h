// The block framing written the slow, obvious way: one pass over the whole
// stream, position by position, with no reads, no buffers and no state beyond
// the position. The fuzz target checks receive_block() against it.
//
// At position i:
//   - 0xCD 0xAB at i and a whole payload after it (i + 514 <= size):
//     the payload is stream[i+2, i+514); go on at i + 514;
//   - otherwise the byte at i is skipped; go on at i + 1.
//
// The end of the stream needs two more rules, because receive_block() judges
// a byte only once it holds a whole candidate, and commits to a block as soon
// as it has seen its sync word:
//   - one byte left: it is the first half of a candidate the line ended
//     before completing. The receiver holds it, never judges it, and does not
//     count it as skipped; the line is lost while seeking.
//   - 0xCD 0xAB with less than a whole payload after it: the receiver takes
//     the sync word, reads the payload until the line ends, and drops the
//     partial block; none of these bytes count as skipped, and the line is
//     lost inside the block. (Any sync word after it cannot start a whole
//     block either: there is even less room after it.)
//   - nothing left: the line is lost while seeking.
//
// The constants are written out rather than taken from block_framing.h, so a
// slip there shows up as a mismatch (the fuzz target also checks they agree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

constexpr std::uint8_t kSyncFirst = 0xCD;
constexpr std::uint8_t kSyncSecond = 0xAB;
constexpr std::size_t kPayload = 512;
constexpr std::size_t kBlock = 2 + kPayload;

enum class Ending { lost_seeking, lost_in_block };

struct Framing {
  std::vector<std::size_t> payload_at;  // where each delivered payload starts in the stream
  std::uint64_t skipped = 0;            // bytes the sync search gave up one at a time
  std::size_t unjudged = 0;             // bytes at the end that are neither of those
  Ending ending = Ending::lost_seeking;
};

inline Framing frame(const std::uint8_t* stream, std::size_t size) {
  Framing f;
  std::size_t i = 0;
  while (i < size) {
    if (size - i == 1) {  // half a candidate when the line ends
      f.unjudged = 1;
      return f;
    }
    if (stream[i] == kSyncFirst && stream[i + 1] == kSyncSecond) {
      if (size - i >= kBlock) {
        f.payload_at.push_back(i + 2);
        i += kBlock;
        continue;
      }
      f.unjudged = size - i;  // a sync word, then the line ends inside its block
      f.ending = Ending::lost_in_block;
      return f;
    }
    ++f.skipped;
    ++i;
  }
  return f;
}

}  // namespace reference
