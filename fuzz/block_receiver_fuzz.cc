// libFuzzer target for receive_block(). The fuzzer chooses both the bytes on
// the line and how the line cuts them into reads; the blocks received are
// checked against the plain scan in reference_framing.h, and every read the
// routine makes is checked for asking only for the bytes still missing.
//
// Input layout:
//   byte 0       n, the length of the read pattern (0..255)
//   bytes 1..n   the read pattern (shorter if the input ends first)
//   the rest     the byte stream the board sent
//
// The read pattern: each read takes the next entry, and the pattern repeats.
//   entry k > 0  the read returns at most k bytes (and never more than it
//                asked for, nor more than are left)
//   entry 0      the read fails with EINTR, once
// An empty pattern lets every read have all it asks for. A pattern with no
// nonzero entry is played once (that many EINTRs) and then reads are
// unlimited, so that every run ends. Once the stream is used up a read
// returns 0, the end of the line.
//
// receive_block() is called on the one line until it reports a loss. Any
// mismatch prints what differs and traps.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

#include "block_framing.h"
#include "block_receiver.h"
#include "reference_framing.h"

static_assert(kSyncFirstByte == reference::kSyncFirst && kSyncSecondByte == reference::kSyncSecond);
static_assert(kPayloadSize == reference::kPayload && kBlockSize == reference::kBlock);

namespace {

[[noreturn]] void mismatch(const char* what) {
  std::fprintf(stderr, "block_receiver_fuzz: %s\n", what);
  __builtin_trap();
}

void check(bool ok, const char* what) {
  if (!ok) mismatch(what);
}

class FakeLine {
 public:
  FakeLine(const std::uint8_t* pattern, std::size_t pattern_size, const std::uint8_t* stream,
           std::size_t stream_size, const Payload& block)
      : pattern_(pattern),
        pattern_size_(pattern_size),
        repeats_(std::any_of(pattern, pattern + pattern_size, [](std::uint8_t e) { return e != 0; })),
        stream_(stream),
        size_(stream_size),
        block_(block.data()) {}

  ssize_t operator()(std::uint8_t* buf, std::size_t asked) {
    check(!ended_, "read again after the line had ended");
    check_request(buf, asked);
    std::size_t limit = asked;
    if (next_ < pattern_size_) {
      const std::uint8_t entry = pattern_[next_++];
      if (repeats_ && next_ == pattern_size_) next_ = 0;
      if (entry == 0) {
        errno = EINTR;
        return -1;
      }
      limit = entry;
    }
    const std::size_t take = std::min({asked, limit, size_ - pos_});
    if (take == 0) {
      ended_ = true;
      return 0;
    }
    std::memcpy(buf, stream_ + pos_, take);
    pos_ += take;
    if (in_block_) filled_ += take;
    return static_cast<ssize_t>(take);
  }

  std::size_t consumed() const { return pos_; }
  bool ended() const { return ended_; }

 private:
  // A payload read writes into the caller's block, right after what the
  // earlier reads of this block delivered, and asks for exactly the rest.
  // Anything else is a sync read, which asks for one or two bytes.
  void check_request(const std::uint8_t* buf, std::size_t asked) {
    check(buf != nullptr && asked > 0, "a read of nothing");
    const std::less_equal<const std::uint8_t*> at_or_before;
    in_block_ = at_or_before(block_, buf) && !at_or_before(block_ + kPayloadSize, buf);
    if (in_block_) {
      check(buf == block_ + filled_, "a payload read that is not where the last one stopped");
      check(asked == kPayloadSize - filled_, "a payload read that does not ask for all that is missing");
    } else {
      check(asked == 1 || asked == 2, "a sync read that does not ask for one or two bytes");
      filled_ = 0;
    }
  }

  const std::uint8_t* pattern_;
  std::size_t pattern_size_;
  bool repeats_;
  std::size_t next_ = 0;
  const std::uint8_t* stream_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  const std::uint8_t* block_;
  bool in_block_ = false;
  std::size_t filled_ = 0;  // payload bytes delivered since the last sync read
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pattern_size = std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* pattern = data + 1;
  const std::uint8_t* stream = pattern + pattern_size;
  const std::size_t stream_size = size - 1 - pattern_size;

  Payload block;
  FakeLine line(pattern, pattern_size, stream, stream_size, block);
  volatile std::sig_atomic_t stop_flag = 0;  // never raised: every run ends in a loss

  std::vector<Payload> received;
  std::uint64_t skipped = 0;
  Received result;
  for (;;) {
    block.fill(0x5A);
    result = receive_block(line, block, &stop_flag, skipped);
    if (result != Received::block) break;
    received.push_back(block);
    check(received.size() * kBlockSize <= stream_size, "more blocks than the stream can hold");
  }

  const reference::Framing expected = reference::frame(stream, stream_size);
  check(expected.payload_at.size() * kBlockSize + expected.skipped + expected.unjudged == stream_size,
        "the reference scan lost count of the stream");

  check(result != Received::stopped, "stopped without a stop request");
  check(line.ended() && line.consumed() == stream_size, "gave up before the end of the line");
  const Received expected_result = expected.ending == reference::Ending::lost_in_block
                                       ? Received::lost_in_block
                                       : Received::lost_seeking;
  if (result != expected_result) {
    std::fprintf(stderr, "ended %s, expected %s\n",
                 result == Received::lost_in_block ? "lost_in_block" : "lost_seeking",
                 expected_result == Received::lost_in_block ? "lost_in_block" : "lost_seeking");
    mismatch("the line was lost in the wrong phase");
  }
  if (received.size() != expected.payload_at.size()) {
    std::fprintf(stderr, "received %zu blocks, expected %zu\n", received.size(),
                 expected.payload_at.size());
    mismatch("wrong number of blocks");
  }
  for (std::size_t b = 0; b < received.size(); ++b) {
    if (std::memcmp(received[b].data(), stream + expected.payload_at[b], kPayloadSize) != 0) {
      std::fprintf(stderr, "block %zu differs from the payload at stream offset %zu\n", b,
                   expected.payload_at[b]);
      mismatch("wrong payload");
    }
  }
  if (skipped != expected.skipped) {
    std::fprintf(stderr, "skipped %llu, expected %llu\n", static_cast<unsigned long long>(skipped),
                 static_cast<unsigned long long>(expected.skipped));
    mismatch("wrong skipped count");
  }
  return 0;
}
