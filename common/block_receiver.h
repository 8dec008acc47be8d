// The block receive procedure shared by every framed-audio program.
//
// receive_block(read_some, block, stop, skipped) reads one audio block through
// `read_some`, a callable with read(2)'s contract: ssize_t(std::uint8_t*, size_t),
// -1 with errno on failure. It makes one read per sync attempt and one per
// payload fragment, straight into the caller's fixed buffers, and never asks
// for more than the bytes still missing, so no byte of the next block is
// consumed early.
//
// Sync search: a candidate of two bytes is gathered (a short read is completed
// by the next one, so a sync word split across reads is found). When it is not
// 0xCD 0xAB its first byte is dropped and counted in `skipped`, and the second
// becomes the first byte of the next candidate: the search slides one byte at
// a time, so a reader that starts out of step locks onto the next sync word.
// `skipped` is any count that takes ++ (a std::uint64_t, a Tally).
//
// Results:
//   Received::block        `block` holds a whole payload
//   Received::stopped      `stop` was seen set before a read; any partial block is dropped
//   Received::lost_seeking a sync read returned 0 or failed (not EINTR)
//   Received::lost_in_block a payload read returned 0 or failed (not EINTR);
//                          the partial block is dropped
// EINTR is retried in both phases, after another look at `stop`: a read
// that a stop request ends (port_reader.h) fails with EINTR, and the look
// then reports Received::stopped. A read that ends the line while `stop` is
// raised reports Received::stopped too: the line may go with the program's
// stop, and that is no lost line.
#pragma once

#include <cerrno>
#include <cstdint>
#include <sys/types.h>

#include "block_framing.h"
#include "stop_flag.h"

enum class Received { block, stopped, lost_seeking, lost_in_block };

namespace receive_detail {

// One read that counts as "the line is gone": end of file, or a failure that
// is not an interruption.
inline bool line_lost(ssize_t n) { return n == 0 || (n < 0 && errno != EINTR); }

}  // namespace receive_detail

template <class ReadSome, class Count>
Received receive_block(ReadSome&& read_some, Payload& block, StopFlag stop, Count& skipped) {
  using receive_detail::line_lost;

  std::uint8_t candidate[kSyncSize];
  std::size_t have = 0;
  for (;;) {
    if (stop_requested(stop)) return Received::stopped;
    const ssize_t n = read_some(candidate + have, kSyncSize - have);
    if (line_lost(n)) return stop_requested(stop) ? Received::stopped : Received::lost_seeking;
    if (n < 0) continue;
    have += static_cast<std::size_t>(n);
    if (have < kSyncSize) continue;
    if (candidate[0] == kSyncFirstByte && candidate[1] == kSyncSecondByte) break;
    candidate[0] = candidate[1];
    have = 1;
    ++skipped;
  }

  std::size_t got = 0;
  while (got < kPayloadSize) {
    if (stop_requested(stop)) return Received::stopped;
    const ssize_t m = read_some(block.data() + got, kPayloadSize - got);
    if (line_lost(m)) return stop_requested(stop) ? Received::stopped : Received::lost_in_block;
    if (m > 0) got += static_cast<std::size_t>(m);
  }
  return Received::block;
}
