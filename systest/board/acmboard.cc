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
//
// The clock mode is a board that keeps time and never waits, as a
// microcontroller does: every 8 ms it sends the block of that moment
// (numbered by the time since it started), writes it only when the link has
// taken everything before it, and otherwise drops it; after an unplug it
// reopens its node and carries on with the block of the moment. Its log says
// which blocks went out when, and when the watched device nodes came and went.
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "known_stream.h"

namespace {

constexpr const char kUsage[] =
    "Usage: acmboard [OPTIONS] blocks|clock|ramp|silent\n"
    "Sends into a USB ACM gadget's serial node, as the capture board would.\n"
    "  blocks   known audio blocks at the board's pace, 125 a second\n"
    "  clock    the block of the moment every 8 ms, never waiting: what the link\n"
    "           cannot take at once is dropped\n"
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
    "                    time; stop 125 blocks after the last. clock: unplug N times\n"
    "                    for 400 to 600 ms, each once the link has taken every block\n"
    "                    for 0.5 to 0.9 s; stop 1 s after the last\n"
    "  --seed N          chooses the points and the pauses (default 1)\n"
    "  --plug-lock FILE  held from each unplug until the link is back\n"
    "  --watch PATH      clock: logs when PATH (a device node or link) comes and goes\n"
    "Prints \"cut N KIND BYTES\" for every unplug (block N lost with it, BYTES of it\n"
    "written) and, at the end, \"sent N\" (blocks, or bytes for ramp). The clock\n"
    "mode's log instead (times in seconds of CLOCK_MONOTONIC):\n"
    "  clock T                 block N is due at T + N * 0.008\n"
    "  run FIRST LAST T        blocks FIRST to LAST written whole, FIRST at T, one each 8 ms\n"
    "                          (to within 1 ms)\n"
    "  skip FIRST LAST WHY     not written: unplugged (the gadget is not configured),\n"
    "                          held (the link has not taken the block before), full,\n"
    "                          down (no node open), late (the board woke too late)\n"
    "  unplug I T, plug I T    the gadget left its controller / was bound again\n"
    "  node PATH T, gone PATH T   a watched node appeared / went\n"
    "  open PATH T             a watched node was opened (a link's opens are its node's)\n"
    "  hangup T, reopen T      the board's node was hung up / opened again\n"
    "  partial N               block N was written in part (the rest dropped)\n"
    "  stalled I T             after replug I the link took nothing for 10 s\n";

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
  std::vector<std::string> watch;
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
    } else if (arg == "--watch" && has_value) {
      o.watch.emplace_back(argv[++i]);
    } else if (arg[0] != '-' && o.mode.empty()) {
      o.mode = arg;
    } else {
      return false;
    }
  }
  if (o.mode != "blocks" && o.mode != "clock" && o.mode != "ramp" && o.mode != "silent") return false;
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
int open_tty(const std::string& path, int flags = 0) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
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

// Whether the host side of a link (dummy_hcd.N for dummy_udc.N) has a ttyACM
// node again. Only then may another board's link go down: the host hands out
// the lowest free node number, so a board that comes back while another is
// away can take the other's number.
bool host_node_made(const std::string& udc) {
  const std::string hcd = "dummy_hcd" + udc.substr(udc.find('.'));
  const std::string pattern = "/sys/devices/platform/" + hcd + "/usb*/*/*/tty/ttyACM*";
  glob_t found{};
  const bool made = glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return made;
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

  // Waits until the host has enumerated the gadget again and its cdc-acm
  // driver has made the node, then reopens the gadget's side. Returns false
  // on a stop request.
  bool reconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const std::string state = "/sys/class/udc/" + o_.udc + "/state";
    while (!quit) {
      if (o_.udc.empty() || (read_word(state) == "configured" && host_node_made(o_.udc))) {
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

// --- the clock's board ------------------------------------------------------

// How long a replugged link may take nothing before the board gives up.
constexpr long long kStallNanos = 10'000'000'000;

std::string seconds(long long nanos) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", nanos / 1'000'000'000, nanos % 1'000'000'000 / 1000);
  return text;
}

// The clock board's log: one line per event, consecutive blocks written (or
// dropped for the same reason) gathered into one line, all in the order
// they happened.
class Journal {
 public:
  ~Journal() { close_span(); }

  // A run goes on while its blocks are written 8 ms apart, to within 1 ms,
  // so that the log gives each block's time.
  void written(std::uint32_t n, long long at) {
    const long long off = at - first_at_ - static_cast<long long>(n - first_) * kBlockNanos;
    if (!(kind_ == Kind::run && n == last_ + 1 && off < 1'000'000 && off > -1'000'000)) {
      close_span();
      kind_ = Kind::run;
      first_ = n;
      first_at_ = at;
    }
    last_ = n;
  }
  void skipped(std::uint32_t n, const char* why) {
    if (!(kind_ == Kind::skip && n == last_ + 1 && std::strcmp(why, why_) == 0)) {
      close_span();
      kind_ = Kind::skip;
      first_ = n;
      why_ = why;
    }
    last_ = n;
  }
  __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
    close_span();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
  }

 private:
  enum class Kind { none, run, skip };
  void close_span() {
    if (kind_ == Kind::run) std::printf("run %u %u %s\n", first_, last_, seconds(first_at_).c_str());
    if (kind_ == Kind::skip) std::printf("skip %u %u %s\n", first_, last_, why_);
    if (kind_ != Kind::none) std::fflush(stdout);
    kind_ = Kind::none;
  }

  Kind kind_ = Kind::none;
  std::uint32_t first_ = 0, last_ = 0;
  long long first_at_ = 0;
  const char* why_ = "";
};

// The device nodes the log follows (the host's /dev/ttyACM<n>, udev's link),
// through inotify on their folders: devtmpfs makes and removes a node, udev
// makes its link under a temporary name and renames it into place, and the
// reader opens the node (through the link, the node itself is opened).
class NodeWatch {
 public:
  explicit NodeWatch(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      std::perror("inotify_init1");
      return;
    }
    for (const std::string& path : paths) {
      const auto slash = path.rfind('/');
      const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
      const int wd =
          inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_OPEN);
      if (wd < 0) {
        std::perror(dir.c_str());
        continue;
      }
      watched_.push_back({wd, path.substr(slash == std::string::npos ? 0 : slash + 1), path});
    }
  }
  ~NodeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;

  // Waits until `deadline` (CLOCK_MONOTONIC), logging the watched nodes'
  // comings and goings meanwhile as they happen.
  void wait_until(long long deadline, Journal& log) {
    for (;;) {
      const long long left = deadline - now_nanos();
      if (left <= 0 || quit) return;
      if (fd_ < 0) {
        sleep_nanos(left);
        return;
      }
      pollfd p{fd_, POLLIN, 0};
      const timespec t{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
      if (ppoll(&p, 1, &t, nullptr) > 0) read_events(log);
    }
  }

  // Logs what happened since the last wait.
  void catch_up(Journal& log) {
    if (fd_ >= 0) read_events(log);
  }

 private:
  struct Watched {
    int wd;
    std::string name;
    std::string path;
  };

  void read_events(Journal& log) {
    alignas(inotify_event) char buf[4096];
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    const long long at = now_nanos();
    for (ssize_t i = 0; i < got;) {
      inotify_event e{};
      std::memcpy(&e, buf + i, sizeof e);
      const char* name = buf + i + static_cast<ssize_t>(sizeof e);
      for (const Watched& w : watched_) {
        if (w.wd != e.wd || e.len == 0 || w.name != name) continue;
        const char* what = (e.mask & IN_OPEN) ? "open" : (e.mask & (IN_CREATE | IN_MOVED_TO)) ? "node" : "gone";
        log.line("%s %s %s", what, w.path.c_str(), seconds(at).c_str());
      }
      i += static_cast<ssize_t>(sizeof e + e.len);
    }
  }

  int fd_ = -1;
  std::vector<Watched> watched_;
};

// The board's end of the link: its gadget node, opened without blocking,
// and what the link will take.
class Link {
 public:
  explicit Link(const Options& o) : o_(o), state_("/sys/class/udc/" + o.udc + "/state") {}
  ~Link() { close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool open() {
    fd_ = open_tty(o_.tty, O_NONBLOCK);
    if (fd_ < 0) std::perror(o_.tty.c_str());
    return fd_ >= 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // A node hung up by an unplug is closed and opened anew, as often as it
  // takes: the gadget's node stays while the gadget is unbound.
  void keep_open(Journal& log) {
    if (fd_ >= 0) {
      pollfd p{fd_, 0, 0};
      if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR)) == 0) return;
      log.line("hangup %s", seconds(now_nanos()).c_str());
      close();
    }
    fd_ = open_tty(o_.tty, O_NONBLOCK);
    if (fd_ >= 0) log.line("reopen %s", seconds(now_nanos()).c_str());
  }

  // Why the link will not take a block now, if it will not; write() then
  // sends it, or says why that failed. A microcontroller's USB stack drops
  // what it cannot send: here a block goes out only when nothing waits in
  // the gadget's buffer (its 8 KiB FIFO). What has already gone on into the
  // IN endpoint's queue (16 packets of 64 bytes, about two blocks) the host
  // takes only once its node is opened, and gets first then.
  //
  // Right after the bind the controller's state still reads "configured"
  // for a moment, from before the unplug: a block written then waits in the
  // gadget until the host has configured it anew.
  const char* refusal() const {
    if (!o_.udc.empty() && read_word(state_) != "configured") return "unplugged";
    if (fd_ < 0) return "down";
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return "down";
    if (queued > 0) return "held";
    return nullptr;
  }
  const char* write(std::span<const std::uint8_t> frame) {
    const ssize_t w = ::write(fd_, frame.data(), frame.size());
    if (w == static_cast<ssize_t>(frame.size())) return nullptr;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "full";
    if (w < 0) return "down";
    // Never seen: the gadget's buffer takes 8 KiB, and it is empty here.
    return "partial";
  }

 private:
  const Options& o_;
  const std::string state_;
  int fd_ = -1;
};

// A plug lock taken only when it is free, so that the clock never waits.
class TryLock {
 public:
  explicit TryLock(const std::string& path) {
    if (!path.empty()) fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  ~TryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TryLock(const TryLock&) = delete;
  TryLock& operator=(const TryLock&) = delete;

  bool take() {
    if (fd_ < 0) return true;
    held_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return held_;
  }
  void release() {
    if (fd_ >= 0 && held_) flock(fd_, LOCK_UN);
    held_ = false;
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

int send_clocked(const Options& o) {
  Journal log;
  NodeWatch watch(o.watch);
  Link link(o);
  if (!link.open()) return 1;
  TryLock lock(o.plug_lock);
  std::uint32_t state = o.seed == 0 ? 1 : o.seed;
  // Each unplug lasts 400 to 600 ms; the link must have taken every block
  // for 0.5 to 0.9 s before the next (and for 1 s after the last).
  const auto plan_down = [&] { return (400 + known::next_random(state) % 200) * 1'000'000LL; };
  const auto plan_flow = [&](int cuts_done) {
    return cuts_done == o.cuts ? 125u : 62 + known::next_random(state) % 50;
  };

  const long long start = now_nanos();
  log.line("clock %s", seconds(start).c_str());
  int cuts_done = 0;
  std::uint32_t flow_needed = plan_flow(0);
  std::uint32_t flowing = 0;  // blocks in a row the link took (a late wake breaks no row)
  bool down = false;
  long long plug_at = 0, last_taken = start;
  int status = 0;
  std::uint32_t next = 0;
  for (; !quit && next < known::kMaxBlocks;) {
    watch.wait_until(start + static_cast<long long>(next) * kBlockNanos, log);
    if (quit) break;
    const long long now = now_nanos();
    const auto n = static_cast<std::uint32_t>((now - start) / kBlockNanos);
    for (; next < n; ++next) log.skipped(next, "late");
    next = n + 1;
    if (o.count >= 0 && n >= o.count) break;

    // The unplugs: each once the link has flowed long enough, and once no
    // other board's link is down.
    if (lock.held() && !down && host_node_made(o.udc)) lock.release();
    if (down && now >= plug_at) {
      write_file(o.gadget + "/UDC", o.udc);
      log.line("plug %d %s", cuts_done, seconds(now_nanos()).c_str());
      down = false;
      last_taken = now;
    }
    if (o.cuts > 0 && !down && flowing >= flow_needed) {
      if (cuts_done == o.cuts) break;
      if (lock.take()) {
        log.skipped(n, "unplugged");
        log.line("unplug %d %s", ++cuts_done, seconds(now_nanos()).c_str());
        write_file(o.gadget + "/UDC", "\n");  // an empty name unbinds
        link.close();
        down = true;
        plug_at = now + plan_down();
        flowing = 0;
        flow_needed = plan_flow(cuts_done);
        continue;
      }
    }
    if (down) {
      log.skipped(n, "unplugged");
      continue;
    }

    link.keep_open(log);
    const char* why = link.refusal();
    if (why == nullptr) {
      // A link that takes blocks again after a replug does because the
      // reader has opened its node: that open is logged before the block.
      watch.catch_up(log);
      why = link.write(known::frame_of(n));
    }
    if (why != nullptr) {
      if (std::strcmp(why, "partial") == 0) log.line("partial %u", n);
      log.skipped(n, why);
      flowing = 0;
      if (o.cuts > 0 && now - last_taken > kStallNanos) {
        log.line("stalled %d %s", cuts_done, seconds(now).c_str());
        status = 1;
        break;
      }
      continue;
    }
    last_taken = now_nanos();
    log.written(n, last_taken);
    ++flowing;
  }
  lock.release();
  log.line("sent %u", next);
  return status;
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
  if (o.mode == "clock") return send_clocked(o);
  return send_blocks(o);
}
