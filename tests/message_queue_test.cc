// The console's queue of messages: each message whole, in order, also when
// it wraps round the end of the ring, and none taken in part.
#include "message_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Everything the queue holds, taken out in the pieces it offers.
template <std::size_t Size>
std::string drain(MessageQueue<Size>& q) {
  std::string out;
  while (!q.empty()) {
    out.append(q.front(), q.front_size());
    q.pop(q.front_size());
  }
  return out;
}

TEST(MessageQueue, KeepsMessagesWholeAndInOrderAcrossTheEndOfTheRing) {
  MessageQueue<16> q;
  ASSERT_TRUE(q.push("0123456789", 10));
  q.pop(6);  // "6789" left, from the middle of the ring
  ASSERT_TRUE(q.push("abcdefghij", 10));  // runs past the end and on from the start
  EXPECT_EQ(10u, q.front_size()) << "the first piece ends where the ring does";
  EXPECT_EQ("6789abcdefghij", drain(q));
}

TEST(MessageQueue, RefusesAMessageThatDoesNotFitWholeAndKeepsTheRest) {
  MessageQueue<16> q;
  ASSERT_TRUE(q.push("0123456789", 10));
  EXPECT_FALSE(q.push("abcdefg", 7));
  EXPECT_TRUE(q.push("abcdef", 6));
  EXPECT_EQ("0123456789abcdef", drain(q));
}

}  // namespace
