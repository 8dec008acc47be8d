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
//   streamcheck clocked FILE [--skip N] --board LOG --node PATH [--kernel PATH] [--stopped-early]
//     The same for a board in clock mode, whose LOG says which blocks it wrote
//     and when, when it unplugged and replugged, and when the watched nodes
//     came back and were opened: FILE holds only blocks it wrote, from its
//     first on, in order, none twice; a block it wrote may be missing only
//     where an unplug fell between the blocks kept either side. For each
//     replug it measures the time from the plug to the node PATH (the one the
//     reader opens) and to the kernel's node (--kernel, when PATH is udev's
//     link); from the node's return to the reader's open of it, and to the
//     first block kept of those written once it was open; and the blocks of
//     the clock from the node's return to that one that were not kept.
//     Prints "ok ..." and a line "replug ..." per replug.
//   streamcheck wav FILE [--killed]
//     FILE is a 16-bit stereo 16000 Hz WAV whose header claims exactly the
//     bytes after it (a killed recording: no more than those, whole blocks).
//   streamcheck ramp FILE [--skip N] [--min BYTES]
//     FILE, past its first N bytes, is 0, 1, ..., 255, 0, 1, ... unchanged,
//     at least BYTES long.
//   streamcheck audio FILE
//     Writes the audio of the recording FILE (WAV or FLAC) to stdout, as
//     16-bit little-endian stereo: the bytes a WAV header claims, a FLAC
//     file's frames decoded, up to the first that is not whole.
//   streamcheck flac FILE [--killed]
//     FILE is a 16-bit stereo 16000 Hz FLAC file, every frame whole to the
//     end, its STREAMINFO's length and MD5 those of the audio (a killed
//     recording: whole frames from the start, of a length not yet known).
//
// Prints one line, "ok ..." or "FAIL ...", and exits 0 or 1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "known_stream.h"
#include "recording_audio.h"

namespace {

constexpr const char kUsage[] =
    "Usage: streamcheck blocks FILE [--skip N] [--framed] [--board LOG] [--stopped-early]\n"
    "       streamcheck clocked FILE [--skip N] --board LOG --node PATH [--kernel PATH] [--stopped-early]\n"
    "       streamcheck wav FILE [--killed]\n"
    "       streamcheck ramp FILE [--skip N] [--min BYTES]\n"
    "       streamcheck audio FILE\n"
    "       streamcheck flac FILE [--killed]\n";

struct Options {
  std::string what;
  std::string file;
  std::size_t skip = 0;
  std::string board_log;
  bool stopped_early = false;
  bool killed = false;
  bool framed = false;
  std::size_t min = 1;
  std::string node;
  std::string kernel_node;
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
    } else if (arg == "--node" && has_value) {
      o.node = argv[++i];
    } else if (arg == "--kernel" && has_value) {
      o.kernel_node = argv[++i];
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
  if (o.what == "clocked") return !o.board_log.empty() && !o.node.empty();
  return o.what == "blocks" || o.what == "wav" || o.what == "ramp" || o.what == "audio" || o.what == "flac";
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

// What arrived, as runs of block numbers ("x" for a unit that is no block),
// for finding out why a check failed.
std::string arrived(const std::vector<long long>& units) {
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
}

// The blocks a program kept, by number: its output must be whole units,
// each one the board sent, in order, none twice. `failure` says why not.
struct Kept {
  std::vector<std::uint32_t> blocks;
  std::vector<long long> units;  // every unit of the file, by the block it is (-1: none the board sent)
  std::string failure;
};

Kept read_kept(const Options& o) {
  Kept kept;
  const std::vector<std::uint8_t> bytes = read_bytes(o.file);
  if (bytes.size() < o.skip) {
    kept.failure = "file shorter than its header";
    return kept;
  }
  const std::span<const std::uint8_t> data = std::span(bytes).subspan(o.skip);
  const std::size_t unit = o.framed ? kBlockSize : kPayloadSize;
  if (data.size() % unit != 0) {
    kept.failure = "a partial block: " + std::to_string(data.size()) + " bytes";
    return kept;
  }
  std::vector<long long>& units = kept.units;
  for (std::size_t at = 0; at < data.size(); at += unit) {
    const std::size_t sync = o.framed ? kSyncSize : 0;
    const bool synced = !o.framed || (data[at] == kSyncFirstByte && data[at + 1] == kSyncSecondByte);
    const auto n = known::block_number(data.subspan(at + sync).first<kPayloadSize>());
    units.push_back(synced && n ? static_cast<long long>(*n) : -1);
  }
  std::vector<std::uint32_t>& got = kept.blocks;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] < 0) {
      kept.failure = "block " + std::to_string(i) + " of the file is no block the board sent" + arrived(units);
      return kept;
    }
    const auto n = static_cast<std::uint32_t>(units[i]);
    if (!got.empty() && n <= got.back()) {
      kept.failure = "block " + std::to_string(n) + " after block " + std::to_string(got.back()) + arrived(units);
      return kept;
    }
    got.push_back(n);
  }
  if (got.empty()) kept.failure = "no block at all";
  return kept;
}

int check_blocks(const Options& o) {
  const Kept kept = read_kept(o);
  if (!kept.failure.empty()) return fail(kept.failure);
  const std::vector<std::uint32_t>& got = kept.blocks;
  if (got.front() != 0) return fail("the first block is " + std::to_string(got.front()));

  const auto runs = [&kept] { return arrived(kept.units); };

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

// --- a board in clock mode ----------------------------------------------------

constexpr long long kBlockNanos = 8'000'000;
constexpr long long kNever = std::numeric_limits<long long>::max();

// "S.UUUUUU" seconds of CLOCK_MONOTONIC, as nanoseconds.
long long parse_seconds(const std::string& text) {
  long long s = 0, us = 0;
  if (std::sscanf(text.c_str(), "%lld.%6lld", &s, &us) < 1) return -1;
  return s * 1'000'000'000 + us * 1000;
}

// What a clock board's log says (see acmboard's usage).
struct ClockLog {
  struct Run {
    std::uint32_t first, last;
    long long at;
  };
  struct Skip {
    std::uint32_t first, last;
    std::string why;
  };
  struct Node {
    std::string path;
    std::string what;  // node, gone or open
    long long at;
  };
  long long start = -1;
  std::vector<Run> runs;
  std::vector<Skip> skips;
  std::vector<long long> unplugs, plugs;  // of unplug 1, 2, ...
  std::vector<Node> nodes;
  bool stalled = false;
  bool partial = false;

  const Run* run_of(std::uint32_t n) const {
    const auto it = std::upper_bound(runs.begin(), runs.end(), n,
                                     [](std::uint32_t v, const Run& r) { return v < r.first; });
    if (it == runs.begin()) return nullptr;
    const Run& r = *std::prev(it);
    return n <= r.last ? &r : nullptr;
  }
  bool written(std::uint32_t n) const { return run_of(n) != nullptr; }
  // When block n was written (it must have been): one each 8 ms from its run's first.
  long long written_at(std::uint32_t n) const {
    const Run* r = run_of(n);
    return r->at + static_cast<long long>(n - r->first) * kBlockNanos;
  }
  long long due(std::uint32_t n) const { return start + static_cast<long long>(n) * kBlockNanos; }
  // How many blocks from a to b (both included) were written.
  long long written_between(std::uint32_t a, std::uint32_t b) const {
    long long count = 0;
    for (const Run& r : runs) {
      const std::uint32_t lo = std::max(a, r.first), hi = std::min(b, r.last);
      if (lo <= hi) count += hi - lo + 1;
    }
    return count;
  }
  // The first time PATH came back in (after, before).
  long long node_back(const std::string& path, long long after, long long before) const {
    for (const Node& n : nodes) {
      if (n.what == "node" && n.path == path && n.at > after && n.at < before) return n.at;
    }
    return kNever;
  }
  // The last time PATH was opened in [after, before): the reader's open,
  // which it holds until the next unplug. A reader that opens the node the
  // moment it appears is seen in the same batch of events, at the same time.
  long long last_open(const std::string& path, long long after, long long before) const {
    long long at = kNever;
    for (const Node& n : nodes) {
      if (n.what == "open" && n.path == path && n.at >= after && n.at < before) at = n.at;
    }
    return at;
  }
};

ClockLog read_clock_log(const std::string& path) {
  ClockLog log;
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) {
    std::istringstream in(line);
    std::string word, a, b, c;
    in >> word >> a >> b >> c;
    const auto num = [](const std::string& t) { return static_cast<std::uint32_t>(std::strtoul(t.c_str(), nullptr, 10)); };
    if (word == "clock") log.start = parse_seconds(a);
    if (word == "run") log.runs.push_back({num(a), num(b), parse_seconds(c)});
    if (word == "skip") log.skips.push_back({num(a), num(b), c});
    if (word == "unplug") log.unplugs.push_back(parse_seconds(b));
    if (word == "plug") log.plugs.push_back(parse_seconds(b));
    if (word == "node" || word == "gone" || word == "open") log.nodes.push_back({a, word, parse_seconds(b)});
    if (word == "stalled") log.stalled = true;
    if (word == "partial") log.partial = true;
  }
  return log;
}

struct Figures {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.empty() ? 0 : v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  }
  double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  double mean() const {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
  }
};

double ms(long long nanos) { return static_cast<double>(nanos) / 1e6; }

int check_clocked(const Options& o) {
  const Kept kept = read_kept(o);
  if (!kept.failure.empty()) return fail(kept.failure);
  const std::vector<std::uint32_t>& got = kept.blocks;
  const auto runs = [&kept] { return arrived(kept.units); };
  const ClockLog log = read_clock_log(o.board_log);
  if (log.start < 0 || log.runs.empty()) return fail("the board's log has no blocks written");
  if (log.stalled) return fail("the board gave up: after a replug the link took nothing for 10 s");
  if (log.partial) return fail("the board wrote a block in part");
  if (log.plugs.size() != log.unplugs.size()) return fail("an unplug with no replug in the board's log");

  for (std::uint32_t n : got) {
    if (!log.written(n)) return fail("block " + std::to_string(n) + " kept, but the board never wrote it" + runs());
  }
  if (got.front() != log.runs.front().first) {
    return fail("the first block kept is " + std::to_string(got.front()) + ", the board's first was " +
                std::to_string(log.runs.front().first) + runs());
  }
  // A block written and not kept is lost; only an unplug may lose blocks.
  for (std::size_t i = 1; i < got.size(); ++i) {
    const std::uint32_t a = got[i - 1], b = got[i];
    if (b == a + 1 || log.written_between(a + 1, b - 1) == 0) continue;
    const long long from = log.written_at(a), to = log.written_at(b);
    const bool unplugged = std::any_of(log.unplugs.begin(), log.unplugs.end(),
                                       [&](long long t) { return t > from && t < to; });
    if (!unplugged) {
      return fail("blocks written between " + std::to_string(a) + " and " + std::to_string(b) +
                  " lost with no unplug" + runs());
    }
  }
  const std::uint32_t last_written = log.runs.back().last;
  if (!o.stopped_early && got.back() != last_written) {
    return fail("the last block kept is " + std::to_string(got.back()) + ", the board's last was " +
                std::to_string(last_written));
  }

  std::ostringstream lines;
  Figures node_ms, kernel_ms, open_ms, reopen_ms, lost, at_cut;
  long long stale_total = 0;
  std::vector<long long> opened;  // when the reader had the node open again, per replug
  for (std::size_t i = 0; i < log.unplugs.size(); ++i) {
    const int cut = static_cast<int>(i) + 1;
    const long long unplug = log.unplugs[i], plug = log.plugs[i];
    const long long next_unplug = i + 1 < log.unplugs.size() ? log.unplugs[i + 1] : kNever;
    const std::string which = "replug " + std::to_string(cut) + ": ";
    const long long node = log.node_back(o.node, plug, next_unplug);
    if (node == kNever) return fail(which + o.node + " did not come back");
    const long long kernel = o.kernel_node.empty() ? node : log.node_back(o.kernel_node, plug, next_unplug);
    if (kernel == kNever) return fail(which + o.kernel_node + " did not come back");
    // Through udev's name the reader may get in before udev has made the
    // link again, through the old link that already leads to the new node:
    // the open is looked for from the kernel's node on, and counts from the
    // link's return as at once.
    const long long open = log.last_open(o.kernel_node.empty() ? o.node : o.kernel_node, kernel, next_unplug);
    if (open == kNever) return fail(which + "the node was not opened again");
    opened.push_back(open);
    // The first block kept of those written once the reader had the node
    // open: blocks written before sat in the gadget's IN queue meanwhile.
    const auto first = std::find_if(got.begin(), got.end(), [&](std::uint32_t n) { return log.written_at(n) >= open; });
    if (first == got.end() || (i + 1 < log.unplugs.size() && log.written_at(*first) > next_unplug)) {
      return fail(which + "no block kept after it" + runs());
    }
    // Blocks of the clock from the node's return up to that one, not kept.
    const auto from_node = static_cast<std::uint32_t>((node - log.start + kBlockNanos - 1) / kBlockNanos);
    const auto kept_since = std::count_if(got.begin(), first, [&](std::uint32_t n) { return n >= from_node; });
    const long long lost_here = std::max<long long>(0, static_cast<long long>(*first) - from_node - kept_since);
    // Written before the unplug, after the last block kept before it, not kept.
    long long cut_lost = 0;
    {
      const auto before = std::find_if(got.rbegin(), got.rend(), [&](std::uint32_t n) { return log.written_at(n) < unplug; });
      const std::uint32_t after_kept = before == got.rend() ? 0 : *before + 1;
      for (std::uint32_t n = after_kept; n < *first; ++n) {
        if (log.written(n) && log.written_at(n) < unplug && !std::binary_search(got.begin(), got.end(), n)) ++cut_lost;
      }
    }
    // Kept, but written after the replug while the reader was still away:
    // what the gadget held in its IN queue until the node was opened.
    const auto stale = std::count_if(got.begin(), first, [&](std::uint32_t n) { return log.written_at(n) > plug; });
    stale_total += stale;
    node_ms.add(ms(node - plug));
    kernel_ms.add(ms(kernel - plug));
    open_ms.add(ms(std::max(open - node, 0LL)));
    reopen_ms.add(ms(std::max(log.written_at(*first) - node, 0LL)));
    lost.add(static_cast<double>(lost_here));
    at_cut.add(static_cast<double>(cut_lost));
    char line[256];
    std::snprintf(line, sizeof line,
                  "replug %d down_ms=%.1f kernel_ms=%.1f node_ms=%.1f open_ms=%.1f reopen_ms=%.1f lost=%lld "
                  "at_cut=%lld stale=%lld first=%u\n",
                  cut, ms(plug - unplug), ms(kernel - plug), ms(node - plug), ms(std::max(open - node, 0LL)),
                  ms(std::max(log.written_at(*first) - node, 0LL)), lost_here, cut_lost, static_cast<long long>(stale),
                  *first);
    lines << line;
  }
  // Blocks the board dropped for the link while the reader had the node
  // open: from its open (or the start) to the next unplug.
  long long dropped = 0, late = 0;
  for (const ClockLog::Skip& s : log.skips) {
    for (std::uint32_t n = s.first; n <= s.last; ++n) {
      if (s.why == "late") {
        ++late;
        continue;
      }
      const long long t = log.due(n);
      bool away = false;
      for (std::size_t i = 0; i < log.unplugs.size() && !away; ++i) {
        away = t >= log.unplugs[i] - kBlockNanos && t < opened[i];
      }
      dropped += !away;
    }
  }
  std::printf(
      "ok blocks=%zu written=%lld replugs=%zu kernel_ms=%.1f/%.1f node_ms=%.1f/%.1f open_ms=%.1f/%.1f "
      "reopen_ms=%.1f/%.1f lost_mean=%.2f lost_max=%.0f at_cut_max=%.0f stale=%lld dropped_while_open=%lld "
      "late=%lld\n",
      got.size(), log.written_between(0, last_written), log.unplugs.size(), kernel_ms.median(), kernel_ms.max(),
      node_ms.median(), node_ms.max(), open_ms.median(), open_ms.max(), reopen_ms.median(), reopen_ms.max(),
      lost.mean(), lost.max(), at_cut.max(), stale_total, dropped, late);
  std::fputs(lines.str().c_str(), stdout);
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

int write_audio(const Options& o) {
  const RecordingAudio audio = read_recording(o.file);
  if (!audio.readable) return fail(audio.failure);
  std::fwrite(audio.samples.data(), 1, audio.samples.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int check_flac(const Options& o) {
  const RecordingAudio audio = read_recording(o.file);
  if (!audio.readable) return fail(audio.failure);
  const std::uint64_t decoded = audio.samples.size() / 4;
  if (decoded == 0) return fail("no audio");
  if (o.killed) {
    if (audio.total_samples != 0 && audio.total_samples != decoded) {
      return fail("STREAMINFO claims " + std::to_string(audio.total_samples) + " samples of " + std::to_string(decoded));
    }
  } else if (!audio.whole || audio.total_samples != decoded) {
    return fail("not whole: " + std::to_string(decoded) + " samples decoded, STREAMINFO says " +
                std::to_string(audio.total_samples) + (audio.md5_checked ? "" : ", no MD5"));
  }
  std::printf("ok samples=%llu bytes=%llu\n", static_cast<unsigned long long>(decoded),
              static_cast<unsigned long long>(decoded * 4));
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
  if (o.what == "audio") return write_audio(o);
  if (o.what == "flac") return check_flac(o);
  if (o.what == "clocked") return check_clocked(o);
  return check_blocks(o);
}
