// The console's queue of messages: each message whole, in order, also when
// it wraps round the end of the ring, and none taken in part; none dropped
// without a word, and never the last.
#include "message_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Everything the queue holds, taken out in the pieces it offers.
template <class Queue>
std::string drain(Queue& q) {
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

std::string line(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "line %03d\n", n);
  return text;
}

// A ring of 512 bytes that keeps 128 for the word on dropped lines: 42
// lines of 9 bytes fit, the 18 after them are dropped.
template <class Queue>
int fill_past_full(Queue& q) {
  for (int i = 0; i < 60; ++i) q.push_message(line(i).c_str(), 9);
  return 60;
}

TEST(MessageQueue, SaysHowManyLinesWereDroppedOnceThereIsRoomAndKeepsTheNewest) {
  MessageQueue<512, 32> q;
  fill_past_full(q);
  EXPECT_EQ(18u, q.dropped());
  std::string shown;
  while (q.dropped() > 0 && !q.empty()) {  // stderr takes a little at a time
    const std::size_t n = std::min<std::size_t>(q.front_size(), 50);
    shown.append(q.front(), n);
    q.pop(n);
    q.catch_up();
  }
  shown += drain(q);
  std::string expected;
  for (int i = 0; i < 42; ++i) expected += line(i);
  expected += "17 lines were dropped here: standard error was not taking them\n" + line(59);
  EXPECT_EQ(expected, shown);
}

TEST(MessageQueue, TheLastLineOfARunIsNeverLostToAFullQueue) {
  MessageQueue<512, 32> q;
  fill_past_full(q);
  q.push_message("Saved take.wav with 512 bytes of audio\n", 39);  // longer than Longest: cut
  q.push_last_word();
  const std::string shown = drain(q);
  EXPECT_NE(std::string::npos, shown.find("18 lines were dropped here"));
  EXPECT_EQ("Saved take.wav with 512 bytes of", shown.substr(shown.size() - 32)) << shown;
}

}  // namespace
