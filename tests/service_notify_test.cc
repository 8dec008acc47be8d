// blockrec under a service manager that listens (NOTIFY_SOCKET, systemd's
// notify protocol), here a socket of the test's own, at a path or with an
// abstract name: READY once it is recording, its status line as STATUS once
// a second, STOPPING when it ends, and WATCHDOG while it is well, but not
// while its disk does not answer (a sync held up by the slow-disk seam), so
// that the manager can restart a recorder stuck on a dead card; and that at
// a sane pace whatever the manager's limit. blocksource's STATUS says who
// records from its source and how its buffer holds.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <regex>

#include "board_fixture.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;

struct Message {
  Clock::time_point at;
  std::string text;
};

class Notified : public BoardTest {
 protected:
  void SetUp() override { listen_at(path); }

  // The manager's socket is `where`, as NOTIFY_SOCKET names it: a path, or
  // after '@' an abstract name (its bytes, and no NUL after them).
  void listen_at(const std::string& where) {
    socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(socket_.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(where.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, where.data(), where.size());
    const bool abstract = where[0] == '@';
    if (abstract) address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where.size() + (abstract ? 0 : 1));
    ASSERT_EQ(0, bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), length));
    notify_socket_ = where;
  }

  // A recorder that the test's manager watches, with a watchdog of 2 s
  // (pinged every second).
  Launch watched() const {
    Launch launch;
    launch.env = {"NOTIFY_SOCKET=" + notify_socket_, "WATCHDOG_USEC=2000000"};
    return launch;
  }

  // The messages that come while the board sends at its pace for `period`.
  void stream_and_listen(milliseconds period, int* sent) {
    for (const auto until = Clock::now() + period; Clock::now() < until;) {
      board.send_block(numbered_payload((*sent)++));
      listen(8ms);
    }
  }
  void listen(milliseconds period) {
    for (const auto until = Clock::now() + period; Clock::now() < until;) {
      pollfd p{socket_.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) continue;
      char text[1024];
      const ssize_t n = recv(socket_.get(), text, sizeof text, 0);
      if (n > 0) messages.push_back({Clock::now(), std::string(text, static_cast<std::size_t>(n))});
    }
  }
  int count(const std::string& prefix, Clock::time_point after = Clock::time_point::min()) const {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const Message& m) {
      return m.at >= after && m.text.rfind(prefix, 0) == 0;
    }));
  }

  const std::string path = dir / "notify";
  std::vector<Message> messages;

 private:
  UniqueFd socket_;
  std::string notify_socket_;
};

TEST_F(Notified, ReadyOnceThenItsStatusEverySecondAndTheWatchdogWhileAllIsWell) {
  auto child = start("blockrec", {"--split", "1h", "-o", "take.wav", board.path()}, watched());
  ASSERT_TRUE(board.wait_until_raw(5s));
  int sent = 0;
  stream_and_listen(3500ms, &sent);
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(5s));
  listen(100ms);

  ASSERT_FALSE(messages.empty());
  EXPECT_EQ("READY=1", messages.front().text);
  EXPECT_EQ(1, count("READY=1"));
  EXPECT_GE(count("STATUS=Recording 0:00:0"), 2);
  EXPECT_GE(count("WATCHDOG=1"), 3);
  EXPECT_EQ("STOPPING=1", messages.back().text);
  const auto status = std::find_if(messages.begin(), messages.end(), [](const Message& m) {
    return m.text.rfind("STATUS=", 0) == 0;
  });
  ASSERT_NE(messages.end(), status);
  EXPECT_NE(std::string::npos, status->text.find("take.wav")) << status->text;
  EXPECT_NE(std::string::npos, status->text.find(" dB")) << "the levels are measured for it: " << status->text;
}

// blocksource offering its source, with pw-record recording from it: its
// STATUS says so once a second, with the buffer and the gaps counted.
TEST_F(Notified, BlocksourceSaysWhoRecordsFromItsSourceAndHowItsBufferHolds) {
  if (const std::string why = SoundServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
  SoundServer server(dir.sub("server"));
  ASSERT_TRUE(server.ready()) << server.why_not();
  Launch launch = watched();
  const auto env = server.env();
  launch.env.insert(launch.env.end(), env.begin(), env.end());
  auto source = start("blocksource", {board.path()}, launch);
  ASSERT_TRUE(source->wait_for_stderr("Offering the source", 10s)) << source->err();
  ChildProcess recorder(server.recording("capture-board.ttyBOARD", dir / "heard.wav"));
  int sent = 0;
  stream_and_listen(4s, &sent);
  source->send_signal(SIGINT);
  ASSERT_TRUE(source->wait(10s)) << source->err();
  recorder.send_signal(SIGINT);
  recorder.wait(10s);

  const std::regex line(R"(STATUS=Offering 0:00:0\d, .*, recorded by 1, buffer \d+ ms, \d+ underruns?, \d+ overruns?)");
  const auto said = std::count_if(messages.begin(), messages.end(),
                                  [&](const Message& m) { return std::regex_search(m.text, line); });
  std::string all;
  for (const Message& m : messages) all += m.text + "\n";
  EXPECT_GE(said, 1) << all;
}

TEST_F(Notified, TheWatchdogGoesQuietWhileTheDiskDoesNotAnswer) {
  Launch launch = watched();
  const auto env = preload_env(TEST_SLOW_SYNC_SEAM);
  launch.env.insert(launch.env.end(), env.begin(), env.end());
  launch.env.push_back("CAPTURE_SLOW_SYNC_MS=30000");  // the first sync holds for 30 s
  auto child = start("blockrec", {"--split", "1h", "-o", "take.wav", board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  int sent = 0;
  const auto began = Clock::now();
  stream_and_listen(4s, &sent);
  child->send_signal(SIGKILL);
  ASSERT_TRUE(child->wait(5s));

  // The first checkpoint's sync began with the first block; from a second
  // after it the disk counts as not answering.
  EXPECT_EQ(0, count("WATCHDOG=1", began + 2s)) << "a watchdog told all is well on a dead disk";
  EXPECT_GE(count("STATUS=", began + 2s), 1) << "the recorder's loop runs on";
}

// An abstract socket ('@' and a name in no folder, as a manager in a
// container may give) hears the same.
TEST_F(Notified, AnAbstractSocketHearsReadyAndTheWatchdog) {
  listen_at("@capture-test-" + dir.path().filename().string());
  auto child = start("blockrec", {board.path()}, watched());
  ASSERT_TRUE(board.wait_until_raw(5s));
  int sent = 0;
  stream_and_listen(2500ms, &sent);
  child->send_signal(SIGINT);
  ASSERT_TRUE(child->wait(5s));
  listen(100ms);

  ASSERT_FALSE(messages.empty()) << "nothing reached the abstract socket";
  EXPECT_EQ("READY=1", messages.front().text);
  EXPECT_GE(count("WATCHDOG=1"), 2);
}

struct WatchdogCase {
  const char* name;
  const char* usec;  // WATCHDOG_USEC
  bool pinged;       // whether it is a limit to tell
};

void PrintTo(const WatchdogCase& c, std::ostream* out) { *out << "WATCHDOG_USEC=" << c.usec; }

class AnyWatchdog : public Notified, public ::testing::WithParamInterface<WatchdogCase> {};

// Whatever WATCHDOG_USEC holds, a limit past the reach of any clock (an
// absurd WatchdogSec=) or no number at all, the recorder records what the
// board sends, tells the watchdog at a sane pace (a limit that long at
// least once a minute), and a stop ends it in order.
TEST_P(AnyWatchdog, LeavesTheRecorderRecordingAndStoppable) {
  Launch launch;
  launch.env = {"NOTIFY_SOCKET=" + path, std::string("WATCHDOG_USEC=") + GetParam().usec};
  auto child = start("blockrec", {board.path()}, launch);
  ASSERT_TRUE(board.wait_until_raw(5s));
  int sent = 0;
  stream_and_listen(3s, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s)) << "it stopped reading the board, after " << count("WATCHDOG=1")
                                          << " WATCHDOG=1";
  child->send_signal(SIGINT);
  const auto status = child->wait(5s);
  listen(100ms);

  ASSERT_TRUE(status && status->exited) << "a stop did not end it";
  EXPECT_EQ(0, status->code) << child->err();
  EXPECT_EQ("Saved capture.wav with " + std::to_string(sent * 512) + " bytes of audio\n", child->err());
  EXPECT_LT(count("WATCHDOG=1"), 50);
  EXPECT_EQ(GetParam().pinged, count("WATCHDOG=1") > 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, AnyWatchdog,
                         ::testing::Values(WatchdogCase{"TwoToThe62", "4611686018427387904", true},
                                           WatchdogCase{"LongLongMax", "9223372036854775807", true},
                                           WatchdogCase{"PastAnyInteger", "123456789012345678901234567890", true},
                                           WatchdogCase{"NotANumber", "soon", false},
                                           WatchdogCase{"Negative", "-2000000", false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
