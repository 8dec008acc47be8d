// streamcheck: checks what a program made of acmboard's stream.
//
//   streamcheck blocks FILE [--skip N] [--framed] [--board LOG] [--stopped-early]
//     FILE, past its first N bytes (44 for capture.wav), must be whole
//     payloads of sent blocks (with --framed: whole blocks, sync word and
//     payload, as a reader that passes the line on gets them), from block 0 on, in order, none twice. Blocks
//     may be missing only where the board's LOG (its stdout) says a cut fell:
//     each run of missing blocks must hold a cut block, and the blocks lost
//     beside it are counted. When LOG says how many blocks were sent, the last
//     one must be there too, unless the reader was stopped before the board.
//   streamcheck wav FILE [--killed]
//     FILE is a 16-bit stereo 16000 Hz WAV whose header claims exactly the
//     bytes after it (a killed recording: no more than those, whole blocks).
//   streamcheck ramp FILE [--skip N] [--min BYTES]
//     FILE, past its first N bytes, is 0, 1, ..., 255, 0, 1, ... unchanged,
//     at least BYTES long.
//
// Prints one line, "ok ..." or "FAIL ...", and exits 0 or 1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "known_stream.h"

namespace {

constexpr const char kUsage[] =
    "Usage: streamcheck blocks FILE [--skip N] [--framed] [--board LOG] [--stopped-early]\n"
    "       streamcheck wav FILE [--killed]\n"
    "       streamcheck ramp FILE [--skip N] [--min BYTES]\n";

struct Options {
  std::string what;
  std::string file;
  std::size_t skip = 0;
  std::string board_log;
  bool stopped_early = false;
  bool killed = false;
  bool framed = false;
  std::size_t min = 1;
};

bool read_options(int argc, char** argv, Options& o) {
  if (argc < 3) return false;
  o.what = argv[1];
  o.file = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--skip" && has_value) {
      o.skip = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--board" && has_value) {
      o.board_log = argv[++i];
    } else if (arg == "--min" && has_value) {
      o.min = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--stopped-early") {
      o.stopped_early = true;
    } else if (arg == "--framed") {
      o.framed = true;
    } else if (arg == "--killed") {
      o.killed = true;
    } else {
      return false;
    }
  }
  return o.what == "blocks" || o.what == "wav" || o.what == "ramp";
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int fail(const std::string& why) {
  std::printf("FAIL %s\n", why.c_str());
  return 1;
}

// What the board's log says: the blocks cut off by unplugs, and how many it sent.
struct BoardLog {
  std::vector<std::uint32_t> cuts;
  long long sent = -1;
};

BoardLog read_board_log(const std::string& path) {
  BoardLog log;
  std::ifstream f(path);
  std::string word;
  for (std::string line; std::getline(f, line);) {
    std::istringstream in(line);
    long long n = 0;
    if (!(in >> word >> n)) continue;
    if (word == "cut") log.cuts.push_back(static_cast<std::uint32_t>(n));
    if (word == "sent") log.sent = n;
  }
  return log;
}

int check_blocks(const Options& o) {
  const std::vector<std::uint8_t> bytes = read_bytes(o.file);
  if (bytes.size() < o.skip) return fail("file shorter than its header");
  const std::span<const std::uint8_t> data = std::span(bytes).subspan(o.skip);
  const std::size_t unit = o.framed ? kBlockSize : kPayloadSize;
  if (data.size() % unit != 0) {
    return fail("a partial block: " + std::to_string(data.size()) + " bytes");
  }
  // Every unit of the file, by the block it is (-1: none the board sent).
  std::vector<long long> units;
  for (std::size_t at = 0; at < data.size(); at += unit) {
    const std::size_t sync = o.framed ? kSyncSize : 0;
    const bool synced = !o.framed || (data[at] == kSyncFirstByte && data[at + 1] == kSyncSecondByte);
    const auto n = known::block_number(data.subspan(at + sync).first<kPayloadSize>());
    units.push_back(synced && n ? static_cast<long long>(*n) : -1);
  }
  // On a failure, the runs of what arrived, for finding out why.
  const auto runs = [&units] {
    std::ostringstream text;
    text << " (arrived:";
    for (std::size_t i = 0; i < units.size(); ++i) {
      const bool starts = i == 0 || units[i] < 0 || units[i] != units[i - 1] + 1;
      const bool ends = i + 1 == units.size() || units[i] < 0 || units[i + 1] != units[i] + 1;
      if (units[i] < 0) {
        text << " x";
        continue;
      }
      if (starts) text << ' ' << units[i];
      if (ends && !starts) text << '-' << units[i];
    }
    text << ')';
    return text.str();
  };
  std::vector<std::uint32_t> got;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] < 0) return fail("block " + std::to_string(i) + " of the file is no block the board sent" + runs());
    const auto n = static_cast<std::uint32_t>(units[i]);
    if (!got.empty() && n <= got.back()) {
      return fail("block " + std::to_string(n) + " after block " + std::to_string(got.back()) + runs());
    }
    got.push_back(n);
  }
  if (got.empty()) return fail("no block at all");
  if (got.front() != 0) return fail("the first block is " + std::to_string(got.front()));

  const BoardLog log = o.board_log.empty() ? BoardLog{} : read_board_log(o.board_log);
  // Every run of missing blocks must hold a cut. What else it holds was lost
  // around that unplug: before the cut block, sent and gone with the link;
  // after it, sent once the board was back but before the reader was.
  struct Loss {
    long long at_cut, at_reconnect;
  };
  std::vector<Loss> lost;
  for (std::size_t i = 1; i < got.size(); ++i) {
    const std::uint32_t a = got[i - 1], b = got[i];
    if (b == a + 1) continue;
    std::vector<std::uint32_t> cuts;
    for (std::uint32_t c : log.cuts) {
      if (c > a && c < b) cuts.push_back(c);
    }
    if (cuts.empty()) {
      return fail("blocks " + std::to_string(a + 1) + " to " + std::to_string(b - 1) +
                  " missing with no unplug" + runs());
    }
    const auto cut_blocks = static_cast<long long>(cuts.size());
    const long long before = cuts.front() - a - 1;
    lost.push_back({before, static_cast<long long>(b - a - 1) - cut_blocks - before});
  }
  if (log.sent >= 0 && !o.stopped_early && got.back() + 1 != log.sent) {
    return fail("the last block is " + std::to_string(got.back()) + " of " + std::to_string(log.sent));
  }
  // A cut that fell right where the reader was stopped leaves no gap behind.
  const auto cuts_inside = std::count_if(log.cuts.begin(), log.cuts.end(),
                                         [&](std::uint32_t c) { return c < got.back(); });
  long long total = 0, most = 0, at_cut = 0, at_cut_most = 0, at_reconnect = 0, at_reconnect_most = 0;
  for (const Loss& l : lost) {
    total += l.at_cut + l.at_reconnect;
    most = std::max(most, l.at_cut + l.at_reconnect);
    at_cut += l.at_cut;
    at_cut_most = std::max(at_cut_most, l.at_cut);
    at_reconnect += l.at_reconnect;
    at_reconnect_most = std::max(at_reconnect_most, l.at_reconnect);
  }
  const auto per_cut = [&](long long n) {
    return cuts_inside > 0 ? static_cast<double>(n) / static_cast<double>(cuts_inside) : 0.0;
  };
  std::printf(
      "ok blocks=%zu last=%u cuts=%lld gaps=%zu lost_total=%lld lost_max=%lld lost_per_cut=%.2f "
      "at_cut_total=%lld at_cut_max=%lld at_reconnect_total=%lld at_reconnect_max=%lld\n",
      got.size(), got.back(), static_cast<long long>(cuts_inside), lost.size(), total, most, per_cut(total),
      at_cut, at_cut_most, at_reconnect, at_reconnect_most);
  return 0;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

int check_wav(const Options& o) {
  const std::vector<std::uint8_t> b = read_bytes(o.file);
  if (b.size() < 44) return fail("shorter than a header: " + std::to_string(b.size()) + " bytes");
  const auto id = [&](std::size_t at) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4); };
  if (id(0) != "RIFF" || id(8) != "WAVE" || id(12) != "fmt " || id(36) != "data") return fail("not a WAV header");
  if (le32(b, 16) != 16 || le16(b, 20) != 1 || le16(b, 22) != 2 || le32(b, 24) != 16000 ||
      le32(b, 28) != 64000 || le16(b, 32) != 4 || le16(b, 34) != 16) {
    return fail("not 16-bit stereo PCM at 16000 Hz");
  }
  const std::uint32_t claimed = le32(b, 40);
  const std::size_t held = b.size() - 44;
  if (le32(b, 4) != claimed + 36) return fail("riff size does not match the data size");
  if (o.killed ? claimed > held || claimed % kPayloadSize != 0 : claimed != held) {
    return fail("header claims " + std::to_string(claimed) + " bytes, file holds " + std::to_string(held));
  }
  std::printf("ok data=%u held=%zu\n", claimed, held);
  return 0;
}

int check_ramp(const Options& o) {
  const std::vector<std::uint8_t> bytes = read_bytes(o.file);
  if (bytes.size() < o.skip + o.min) return fail("only " + std::to_string(bytes.size()) + " bytes");
  for (std::size_t i = o.skip; i < bytes.size(); ++i) {
    const auto expected = static_cast<std::uint8_t>(i - o.skip);
    if (bytes[i] != expected) {
      char why[96];
      std::snprintf(why, sizeof why, "byte %zu is 0x%02X, sent as 0x%02X", i - o.skip, bytes[i], expected);
      return fail(why);
    }
  }
  std::printf("ok bytes=%zu\n", bytes.size() - o.skip);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!read_options(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (o.what == "wav") return check_wav(o);
  if (o.what == "ramp") return check_ramp(o);
  return check_blocks(o);
}
