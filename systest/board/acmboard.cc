// acmboard: the capture board's side of a USB serial link made with the
// kernel's ACM gadget function, for the system test guests.
//
// It writes into the gadget's serial node (/dev/ttyGS<n>), which the host
// side of the same kernel sees as /dev/ttyACM<n> through the cdc-acm driver.
// Everything it sends is known in advance (known_stream.h), so that a reader's
// output can be checked byte for byte.
//
// With --cuts it also unplugs its own gadget at chosen points of the stream
// (inside a sync word, inside a payload, between blocks) by unbinding it from
// its controller, and plugs it back in, as a user pulling the cable would.
// An unplug it did not make itself (the test unbinding the gadget) ends the
// block being written too; the board waits for the link and carries on.
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>

#include "known_stream.h"

namespace {

constexpr const char kUsage[] =
    "Usage: acmboard [OPTIONS] blocks|ramp|silent\n"
    "Sends into a USB ACM gadget's serial node, as the capture board would.\n"
    "  blocks   known audio blocks at the board's pace, 125 a second\n"
    "  ramp     the byte values 0, 1, ..., 255 over and over, at the same byte rate\n"
    "  silent   holds the node open and sends nothing\n"
    "Options:\n"
    "  --tty PATH        the gadget's serial node (default /dev/ttyGS0)\n"
    "  --count N         blocks: stop after N blocks; ramp: after N bytes\n"
    "  --noise           blocks: noise before the first block and a near-miss\n"
    "                    sync word before every 7th\n"
    "  --udc NAME        the controller the gadget is bound to (dummy_udc.0)\n"
    "  --gadget DIR      the gadget's configfs folder\n"
    "  --cuts N          blocks: unplug N times at chosen points, plugging back in each\n"
    "                    time; stop 125 blocks after the last\n"
    "  --seed N          chooses the points and the pauses (default 1)\n"
    "  --plug-lock FILE  held from each unplug until the link is back\n"
    "Prints \"cut N KIND BYTES\" for every unplug (block N lost with it, BYTES of it\n"
    "written) and, at the end, \"sent N\" (blocks, or bytes for ramp).\n";

constexpr long kBlockNanos = 8'000'000;  // 125 blocks a second
// A board held back this long by its reader carries on from now, rather
// than catching up in a burst.
constexpr long kMaxLagNanos = 100'000'000;
// Blocks sent after the last of the unplugs, for the reader to settle on.
constexpr long long kTailBlocks = 125;

volatile sig_atomic_t quit = 0;
extern "C" void on_quit(int) { quit = 1; }

struct Options {
  std::string mode;
  std::string tty = "/dev/ttyGS0";
  long long count = -1;
  bool noise = false;
  std::string udc;
  std::string gadget;
  int cuts = 0;
  std::uint32_t seed = 1;
  std::string plug_lock;
};

bool read_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--noise") {
      o.noise = true;
    } else if (arg == "--tty" && has_value) {
      o.tty = argv[++i];
    } else if (arg == "--count" && has_value) {
      o.count = std::atoll(argv[++i]);
    } else if (arg == "--udc" && has_value) {
      o.udc = argv[++i];
    } else if (arg == "--gadget" && has_value) {
      o.gadget = argv[++i];
    } else if (arg == "--cuts" && has_value) {
      o.cuts = std::atoi(argv[++i]);
    } else if (arg == "--seed" && has_value) {
      o.seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--plug-lock" && has_value) {
      o.plug_lock = argv[++i];
    } else if (arg[0] != '-' && o.mode.empty()) {
      o.mode = arg;
    } else {
      return false;
    }
  }
  if (o.mode != "blocks" && o.mode != "ramp" && o.mode != "silent") return false;
  return o.cuts == 0 || (!o.udc.empty() && !o.gadget.empty());
}

// SIGINT ends the stream in order, with the "sent" line. SIGTERM keeps its
// default and ends the board at once: closing a gadget node whose host side
// reads no more waits up to 15 s for the data to drain, unless the process
// is dying of a signal.
void install_quit_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_quit;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // a blocked write ends with EINTR
  sigaction(SIGINT, &sa, nullptr);
}

void sleep_nanos(long long nanos) {
  timespec t{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR && !quit) {
  }
}

long long now_nanos() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The gadget's side of the line: raw, so that every byte goes out as it is
// (no newline translation) and nothing the host echoes comes back.
int open_tty(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text << std::flush;
  return static_cast<bool>(f);
}

std::string read_word(const std::string& path) {
  std::ifstream f(path);
  std::string word;
  f >> word;
  return word;
}

enum class Sent { all, lost, stopped };

Sent write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) {
      if (quit) return Sent::stopped;
      continue;
    }
    if (w <= 0) return Sent::lost;  // EIO: the link went, the node is hung up
    bytes = bytes.subspan(static_cast<std::size_t>(w));
  }
  return Sent::all;
}

// One board on one gadget: the node it writes into and the link it can pull.
class Board {
 public:
  explicit Board(const Options& o) : o_(o) {}
  ~Board() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool open() {
    fd_ = open_tty(o_.tty);
    if (fd_ < 0) std::perror(o_.tty.c_str());
    return fd_ >= 0;
  }
  int fd() const { return fd_; }

  // Pulls the cable: the gadget leaves its controller, and the host's node
  // hangs up and goes.
  void unplug() {
    write_file(o_.gadget + "/UDC", "\n");  // an empty name unbinds
    ::close(fd_);
    fd_ = -1;
  }

  void plug() { write_file(o_.gadget + "/UDC", o_.udc); }

  // Whether the host side of this link (dummy_hcd.N for dummy_udc.N) has a
  // ttyACM node again. Only then may another board's link go down: the host
  // hands out the lowest free node number, so a board that comes back while
  // another is away can take the other's number.
  bool host_node_made() const {
    const std::string hcd = "dummy_hcd" + o_.udc.substr(o_.udc.find('.'));
    const std::string pattern = "/sys/devices/platform/" + hcd + "/usb*/*/*/tty/ttyACM*";
    glob_t found{};
    const bool made = glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return made;
  }

  // Waits until the host has enumerated the gadget again and its cdc-acm
  // driver has made the node, then reopens the gadget's side. Returns false
  // on a stop request.
  bool reconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const std::string state = "/sys/class/udc/" + o_.udc + "/state";
    while (!quit) {
      if (o_.udc.empty() || (read_word(state) == "configured" && host_node_made())) {
        fd_ = open_tty(o_.tty);
        if (fd_ >= 0) return true;
      }
      sleep_nanos(20'000'000);
    }
    return false;
  }

 private:
  const Options& o_;
  int fd_ = -1;
};

// Holds the plug lock, when there is one, so that two boards' links are never
// down at once: the host would then hand out their node numbers anew.
class PlugLock {
 public:
  explicit PlugLock(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~PlugLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlugLock(const PlugLock&) = delete;
  PlugLock& operator=(const PlugLock&) = delete;

 private:
  int fd_ = -1;
};

// Where the next unplug falls: after `run` more whole blocks, `bytes` into
// the block that follows them (0: between blocks; 1: inside the sync word;
// more: inside the payload).
struct Cut {
  long long run;
  std::size_t bytes;
  const char* kind;
  long long down_nanos;
};

Cut plan_cut(int i, std::uint32_t& state) {
  Cut c{};
  c.run = 60 + known::next_random(state) % 90;
  c.down_nanos = (150 + known::next_random(state) % 250) * 1'000'000LL;
  switch (i % 3) {
    case 0:
      c.bytes = 0;
      c.kind = "between";
      break;
    case 1:
      c.bytes = 1;
      c.kind = "sync";
      break;
    default:
      c.bytes = kSyncSize + 1 + known::next_random(state) % (kPayloadSize - 1);
      c.kind = "payload";
      break;
  }
  return c;
}

// The pace: one block every 8 ms on the monotonic clock.
class Pace {
 public:
  Pace() : next_(now_nanos()) {}
  void wait_next() {
    next_ += kBlockNanos;
    const long long now = now_nanos();
    if (now > next_ + kMaxLagNanos) next_ = now;
    if (next_ > now) sleep_nanos(next_ - now);
  }
  void restart() { next_ = now_nanos(); }

 private:
  long long next_;
};

int send_blocks(const Options& o) {
  Board board(o);
  if (!board.open()) return 1;
  std::uint32_t state = o.seed == 0 ? 1 : o.seed;
  int cuts_done = 0;
  Cut cut = plan_cut(0, state);
  long long since_cut = 0;
  Pace pace;
  std::uint32_t n = 0;

  if (o.noise && write_all(board.fd(), known::noise(700, o.seed)) == Sent::stopped) quit = 1;
  for (; !quit && (o.count < 0 || n < o.count) && n < known::kMaxBlocks; ++n) {
    if (o.cuts > 0 && cuts_done == o.cuts && since_cut == kTailBlocks) break;
    const auto frame = known::frame_of(n);
    if (cuts_done < o.cuts && since_cut == cut.run) {
      PlugLock lock(o.plug_lock);
      write_all(board.fd(), std::span(frame).first(cut.bytes));
      board.unplug();
      std::printf("cut %u %s %zu\n", n, cut.kind, cut.bytes);
      std::fflush(stdout);
      sleep_nanos(cut.down_nanos);
      board.plug();
      if (!board.reconnect()) break;
      cut = plan_cut(++cuts_done, state);
      since_cut = 0;
      pace.restart();
      continue;
    }
    Sent sent = Sent::all;
    if (o.noise && n % 7 == 6) sent = write_all(board.fd(), known::near_miss(n / 7));
    if (sent == Sent::all) sent = write_all(board.fd(), frame);
    if (sent == Sent::stopped) break;
    if (sent == Sent::lost) {
      // Unplugged from outside: this block went with the link.
      std::printf("cut %u outside 0\n", n);
      std::fflush(stdout);
      if (!board.reconnect()) break;
      pace.restart();
      continue;
    }
    ++since_cut;
    pace.wait_next();
  }
  std::printf("sent %u\n", n);
  return 0;
}

int send_ramp(const Options& o) {
  Board board(o);
  if (!board.open()) return 1;
  std::uint8_t chunk[kBlockSize];
  long long sent = 0;
  Pace pace;
  while (!quit && (o.count < 0 || sent < o.count)) {
    for (std::size_t i = 0; i < sizeof chunk; ++i) chunk[i] = static_cast<std::uint8_t>(sent + static_cast<long long>(i));
    std::size_t n = sizeof chunk;
    if (o.count >= 0 && static_cast<long long>(n) > o.count - sent) n = static_cast<std::size_t>(o.count - sent);
    if (write_all(board.fd(), std::span(chunk, n)) != Sent::all) break;
    sent += static_cast<long long>(n);
    pace.wait_next();
  }
  std::printf("sent %lld\n", sent);
  return 0;
}

int stay_silent(const Options& o) {
  Board board(o);
  if (!board.open()) return 1;
  while (!quit) pause();
  std::printf("sent 0\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!read_options(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  install_quit_handler();
  if (o.mode == "ramp") return send_ramp(o);
  if (o.mode == "silent") return stay_silent(o);
  return send_blocks(o);
}
