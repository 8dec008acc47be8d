// The receive procedure against a scripted line: what each read returns is
// set by the test, and the sizes the procedure asks for are recorded.
#include "block_receiver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <variant>
#include <vector>

#include "board_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Eof {};
struct Fail {
  int error;
};
// A stop request lands just before the read, and its handler puts end of
// file in the read's way: the flag is raised and the read returns 0.
struct StopLands {};
// One read's worth of the line: bytes (a read takes as many as it asks for,
// the rest stay for the next read), end of file, a failure, or a stop.
using Event = std::variant<Bytes, Eof, Fail, StopLands>;

class ScriptedLine {
 public:
  explicit ScriptedLine(std::vector<Event> events) : events_(events.begin(), events.end()) {}

  ssize_t operator()(std::uint8_t* buf, std::size_t n) {
    asked.push_back(n);
    if (events_.empty()) return eof();
    Event& next = events_.front();
    if (std::holds_alternative<Eof>(next)) {
      events_.pop_front();
      return eof();
    }
    if (std::holds_alternative<StopLands>(next)) {
      events_.pop_front();
      *on_interrupt = 1;
      return eof();
    }
    if (auto* f = std::get_if<Fail>(&next)) {
      errno = f->error;
      events_.pop_front();
      if (errno == EINTR && on_interrupt) *on_interrupt = 1;
      return -1;
    }
    Bytes& bytes = std::get<Bytes>(next);
    const std::size_t take = std::min(n, bytes.size());
    std::memcpy(buf, bytes.data(), take);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(take));
    if (bytes.empty()) events_.pop_front();
    return static_cast<ssize_t>(take);
  }

  std::vector<std::size_t> asked;
  volatile std::sig_atomic_t* on_interrupt = nullptr;  // raised by an EINTR or a stop, like a handler

 private:
  ssize_t eof() { return 0; }
  std::deque<Event> events_;
};

Bytes bytes_of(const Payload& p) { return {p.begin(), p.end()}; }
Bytes slice(const Payload& p, std::size_t from, std::size_t n) {
  return {p.begin() + static_cast<long>(from), p.begin() + static_cast<long>(from + n)};
}
const Bytes kSync = {0xCD, 0xAB};

// A line that hands out `stream` at most `chunk` bytes per read.
std::vector<Event> in_chunks(const Bytes& stream, std::size_t chunk) {
  std::vector<Event> events;
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    events.emplace_back(Bytes(stream.begin() + static_cast<long>(i),
                              stream.begin() + static_cast<long>(std::min(i + chunk, stream.size()))));
  }
  return events;
}

struct Receiving {
  Received result;
  Payload block{};
  std::uint64_t skipped = 0;
};

Receiving receive(ScriptedLine& line, StopFlag stop = nullptr) {
  Receiving r;
  r.result = receive_block(line, r.block, stop, r.skipped);
  return r;
}

// How the line cuts the bytes into reads does not change the block, and no
// read asks for more than is still missing.
struct ReadPattern {
  const char* name;
  std::vector<Event> line;
  std::vector<std::size_t> asked;
};

class BlockReceiverReads : public ::testing::TestWithParam<ReadPattern> {};

const Payload kBlock = numbered_payload(2);

TEST_P(BlockReceiverReads, GatherTheBlockAskingOnlyForWhatIsMissing) {
  ScriptedLine line(GetParam().line);
  const Receiving r = receive(line);
  EXPECT_EQ(Received::block, r.result);
  EXPECT_EQ(kBlock, r.block);
  EXPECT_EQ(GetParam().asked, line.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BlockReceiverReads,
    ::testing::Values(
        ReadPattern{"WholeBlockAlreadyWaiting", {framed(kBlock), Eof{}}, {2, 512}},
        ReadPattern{"PayloadInFragments",
                    {kSync, slice(kBlock, 0, 1), slice(kBlock, 1, 100), slice(kBlock, 101, 411), kSync},
                    {2, 512, 511, 411}},
        ReadPattern{"SyncWordSplitAcrossReads", {Bytes{0xCD}, Bytes{0xAB}, bytes_of(kBlock)}, {2, 1, 512}},
        ReadPattern{"InterruptedReadsInBothPhases",
                    {Fail{EINTR}, kSync, Fail{EINTR}, slice(kBlock, 0, 10), Fail{EINTR}, slice(kBlock, 10, 502)},
                    {2, 2, 512, 512, 502, 502}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(BlockReceiver, BigEndianPairIsNotASyncWord) {
  Bytes stream = {0xAB, 0xCD};
  const Bytes payload = bytes_of(numbered_payload(4));
  stream.insert(stream.end(), payload.begin(), payload.end());
  ScriptedLine line(in_chunks(stream, 2));
  EXPECT_EQ(Received::lost_seeking, receive(line).result);
}

TEST(BlockReceiver, LocksOntoTheNextSyncWordFromOneByteOutOfStep) {
  const Payload first = numbered_payload(5), second = numbered_payload(6);
  Bytes stream = {0x42};
  for (const Payload& p : {first, second}) {
    const Bytes b = framed(p);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  ScriptedLine line(in_chunks(stream, 2));  // every read returns 2 bytes
  const Receiving a = receive(line);
  EXPECT_EQ(Received::block, a.result);
  EXPECT_EQ(first, a.block);
  EXPECT_EQ(1u, a.skipped);
  const Receiving b = receive(line);
  EXPECT_EQ(second, b.block);
  EXPECT_EQ(0u, b.skipped);
}

TEST(BlockReceiver, SkipsNoiseBeforeTheSyncWordByteByByte) {
  const Payload p = numbered_payload(7);
  Bytes stream = {0xCD, 0xCD, 0x00, 0xAB, 0xCD};
  const Bytes b = framed(p);
  stream.insert(stream.end(), b.begin(), b.end());
  ScriptedLine line(in_chunks(stream, 3));
  const Receiving r = receive(line);
  EXPECT_EQ(Received::block, r.result);
  EXPECT_EQ(p, r.block);
  EXPECT_EQ(5u, r.skipped);
}

struct LossCase {
  const char* name;
  std::vector<Event> line;
  Received expected;
};

class BlockReceiverLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(BlockReceiverLoss, ReportsWhereTheLineWasLost) {
  ScriptedLine line(GetParam().line);
  EXPECT_EQ(GetParam().expected, receive(line).result);
}

const Payload kP = numbered_payload(8);

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockReceiverLoss,
    ::testing::Values(
        LossCase{"EofWhileSeeking", {Bytes{0x01, 0x02}, Eof{}}, Received::lost_seeking},
        LossCase{"EofWithHalfASyncWord", {Bytes{0xCD}, Eof{}}, Received::lost_seeking},
        LossCase{"ErrorWhileSeeking", {Fail{EIO}}, Received::lost_seeking},
        LossCase{"EofInsideTheBlock", {kSync, slice(kP, 0, 200), Eof{}}, Received::lost_in_block},
        LossCase{"ErrorInsideTheBlock", {kSync, slice(kP, 0, 200), Fail{ENXIO}},
                 Received::lost_in_block}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(BlockReceiver, StopsBeforeReadingWhenAskedToStop) {
  volatile std::sig_atomic_t stop = 1;
  ScriptedLine line({framed(kP)});
  EXPECT_EQ(Received::stopped, receive(line, &stop).result);
  EXPECT_TRUE(line.asked.empty());
}

TEST(BlockReceiver, AStopThatInterruptsAPayloadReadDropsThePartialBlock) {
  volatile std::sig_atomic_t stop = 0;
  ScriptedLine line({kSync, slice(kP, 0, 300), Fail{EINTR}, slice(kP, 300, 212)});
  line.on_interrupt = &stop;
  EXPECT_EQ(Received::stopped, receive(line, &stop).result);
  EXPECT_EQ((std::vector<std::size_t>{2, 512, 212}), line.asked);
}

// The handler's end of file, while seeking or inside a block, is the stop it
// brings, not a lost line: the recording finishes instead of reconnecting.
class BlockReceiverStopLands : public ::testing::TestWithParam<LossCase> {};

TEST_P(BlockReceiverStopLands, TheEndOfFileItBringsIsTheStop) {
  volatile std::sig_atomic_t stop = 0;
  ScriptedLine line(GetParam().line);
  line.on_interrupt = &stop;
  EXPECT_EQ(GetParam().expected, receive(line, &stop).result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockReceiverStopLands,
    ::testing::Values(LossCase{"WhileSeeking", {Bytes{0x01, 0x02}, StopLands{}}, Received::stopped},
                      LossCase{"InsideTheBlock", {kSync, slice(kP, 0, 200), StopLands{}}, Received::stopped}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
