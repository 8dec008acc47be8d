// open_serial against a pseudo-terminal: the line settings it leaves, the
// bytes that pass, and how it fails.
#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "process_usage.h"
#include "temp_dir.h"
#include "unique_fd.h"

namespace {

// Sends what the code under test writes to stderr into a string.
class StderrCapture {
 public:
  explicit StderrCapture(const TempDir& dir) : path_(dir / "stderr.txt") {
    saved_.reset(dup(2));
    UniqueFd file(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    dup2(file.get(), 2);
  }
  ~StderrCapture() { dup2(saved_.get(), 2); }
  std::string text() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
  UniqueFd saved_;
};

// Opens the port as the programs do, whatever the reason of a failure.
UniqueFd open_port(const std::string& path) {
  PortFailure why;
  return open_serial(path.c_str(), B1500000, why);
}

// A port as a program that left it "cooked" would: canonical mode, echo,
// signals, CR translation, flow control, parity marking, a slow speed.
termios cooked(termios tio, bool outside_flags_set) {
  tio.c_iflag |= BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON | IXANY | IXOFF;
  tio.c_oflag |= OPOST | ONLCR;
  tio.c_cflag |= PARENB | CSTOPB;
  tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
  tio.c_lflag |= ISIG | ICANON | ECHO | ECHONL | IEXTEN;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 5;
  const tcflag_t in = IGNCR | IGNPAR | IUTF8 | IMAXBEL, ctl = HUPCL, local = ECHOE | ECHOK;
  if (outside_flags_set) {
    tio.c_iflag |= in;
    tio.c_cflag |= ctl;
    tio.c_lflag |= local;
  } else {
    tio.c_iflag &= ~in;
    tio.c_cflag &= ~ctl;
    tio.c_lflag &= ~local;
  }
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  return tio;
}

// What no byte on a pseudo-terminal shows: the line's speed and its 8N1
// framing, and that the flags raw mode has no business with keep the values
// the port had, set or clear.
class SerialPort : public BoardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SerialPort, SetsTheLineTo8N1AtTheSpeedAndLeavesOtherFlagsAsTheyWere) {
  const termios before = cooked(board.line_settings(), GetParam());
  board.set_line_settings(before);

  UniqueFd fd(open_port(board.path()));
  ASSERT_TRUE(fd);
  termios after{};
  ASSERT_EQ(0, tcgetattr(fd.get(), &after));

  EXPECT_EQ(static_cast<tcflag_t>(CS8 | CREAD | CLOCAL),
            after.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL));
  EXPECT_EQ(0u, after.c_iflag & IGNCR) << "carriage returns are audio too";
  const tcflag_t in = IGNPAR | IUTF8 | IMAXBEL, local = ECHOE | ECHOK;
  EXPECT_EQ(before.c_iflag & in, after.c_iflag & in);
  EXPECT_EQ(before.c_cflag & HUPCL, after.c_cflag & HUPCL);
  EXPECT_EQ(before.c_lflag & local, after.c_lflag & local);
#ifndef CAPTURE_TESTS_EMULATED
  // qemu's user-mode emulation (7.2) accepts B1500000 from the program but
  // reads the speed back as 0, so the speed can only be checked natively.
  EXPECT_EQ(B1500000, cfgetispeed(&after));
  EXPECT_EQ(B1500000, cfgetospeed(&after));
#endif
}

INSTANTIATE_TEST_SUITE_P(OutsideFlags, SerialPort, ::testing::Values(true, false),
                         [](const auto& tc) { return tc.param ? "Set" : "Clear"; });

// Reads what the port delivers until it has `n` bytes or nothing more comes.
std::vector<std::uint8_t> read_up_to(int fd, std::size_t n) {
  std::vector<std::uint8_t> got;
  pollfd p{fd, POLLIN, 0};
  while (got.size() < n && poll(&p, 1, 500) == 1) {
    std::uint8_t buf[64];
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

struct CookedCase {
  const char* name;
  bool ignore_cr;  // IGNCR set on the port before
};

class SerialPortBytes : public BoardTest, public ::testing::WithParamInterface<CookedCase> {};

// From a port left cooked (canonical mode, echo, signal characters, CR and
// NL translation, flow control, parity marking, 7 bits, carriage returns
// ignored or not), every byte comes through as sent, at once and with no
// echo, the carriage returns among them.
TEST_P(SerialPortBytes, ComeThroughUnchangedFromACookedPort) {
  board.set_line_settings(cooked(board.line_settings(), GetParam().ignore_cr));
  UniqueFd fd(open_port(board.path()));
  ASSERT_TRUE(fd);

  const std::vector<std::uint8_t> sent = {0x11, 0x13, 0x03, 0xFF, 0x0D, 0x7F, 0x04, 0x1A, 0x00, 0x0A, 0x8D, 0x0D};
  ASSERT_TRUE(board.send(sent));
  EXPECT_EQ(sent, read_up_to(fd.get(), sent.size() + 1));
  EXPECT_TRUE(board.take_echo().empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, SerialPortBytes,
                         ::testing::Values(CookedCase{"IgncrClear", false}, CookedCase{"IgncrSet", true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A USB board sends from the moment its node is opened, so bytes meet the
// port while it still has its old (here: cooked) settings. Those are dropped;
// what comes once the line is raw passes unchanged.
TEST_F(BoardTest, BytesThatMetTheOldSettingsAreDropped) {
  board.set_line_settings(cooked(board.line_settings(), false));
  ASSERT_TRUE(board.send(std::vector<std::uint8_t>{0xCD, 0xAB, 0x0D, 0x41, 0x7F, 0x42}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // through the line discipline

  UniqueFd fd(open_port(board.path()));
  ASSERT_TRUE(fd);
  const std::vector<std::uint8_t> sent = {0xCD, 0xAB, 0x0D, 0x7F};
  ASSERT_TRUE(board.send(sent));
  EXPECT_EQ(sent, read_up_to(fd.get(), sent.size() + 4));
}

struct OpenFailure {
  const char* name;
  bool make_regular_file;
  PortFailure why;
};

class SerialPortFailure : public ::testing::TestWithParam<OpenFailure> {};

// The failing call and its errno come back to whoever tried, who decides
// what to say and how often: the open itself says nothing.
TEST_P(SerialPortFailure, SaysNothingGivesItsReasonAndLeaksNothing) {
  TempDir dir;
  const std::string path = dir / "port";
  if (GetParam().make_regular_file) std::ofstream(path) << "not a terminal";
  const int descriptors = open_descriptors();
  const int calls = 50;
  std::string printed;
  {
    StderrCapture err(dir);
    for (int i = 0; i < calls; ++i) {
      PortFailure why;
      EXPECT_FALSE(open_serial(path.c_str(), B1500000, why));
      EXPECT_EQ(GetParam().why, why) << why.call << " " << why.error;
      EXPECT_FALSE(why.held());
    }
    printed = err.text();
  }
  EXPECT_EQ("", printed);
  EXPECT_EQ(descriptors, open_descriptors());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialPortFailure,
    ::testing::Values(OpenFailure{"MissingNode", false, PortFailure{"open", ENOENT}},
                      OpenFailure{"RegularFile", true, PortFailure{"tcgetattr", ENOTTY}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Two readers would each get some of the bytes. The second is turned away
// before it touches the line, and is let in once the first has closed it.
TEST_F(BoardTest, ASecondReaderIsTurnedAwayUntilTheFirstClosesThePort) {
  UniqueFd first(open_port(board.path()));
  ASSERT_TRUE(first);
  termios set_by_first{};
  ASSERT_EQ(0, tcgetattr(first.get(), &set_by_first));
  set_by_first.c_cc[VMIN] = 5;  // what open_serial would set back to 1
  ASSERT_EQ(0, tcsetattr(first.get(), TCSANOW, &set_by_first));
  const int descriptors = open_descriptors();
  PortFailure why;
  EXPECT_FALSE(open_serial(board.path().c_str(), B1500000, why));
  EXPECT_TRUE(why.held()) << why.call << " " << why.error;
  EXPECT_EQ(descriptors, open_descriptors());
  EXPECT_EQ(5, board.line_settings().c_cc[VMIN]) << "the second reader changed the line";

  first.reset();
  UniqueFd second(open_port(board.path()));
  EXPECT_TRUE(second);
}

}  // namespace
