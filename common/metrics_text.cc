#include "metrics_text.h"

#include <charconv>
#include <cmath>

namespace {

constexpr const char* kChannels[2] = {"left", "right"};

// The family's two header lines.
void family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP serial_capture_";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE serial_capture_";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// A label value with backslash, double quote and newline escaped.
void label_value(std::string& out, const std::string& value) {
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// One sample's name and labels, and the space before its value.
void sample_of(std::string& out, const char* name, const std::string& board, const char* channel) {
  out += "serial_capture_";
  out += name;
  out += "{board=\"";
  label_value(out, board);
  if (channel != nullptr) {
    out += "\",channel=\"";
    out += channel;
  }
  out += "\"} ";
}

class Families {
 public:
  Families(std::string& out, const std::string& board) : out_(out), board_(board) {}

  void counter(const char* name, const char* help, std::uint64_t value) {
    family(out_, name, "counter", help);
    whole(name, nullptr, value);
  }
  void gauge(const char* name, const char* help, double value) {
    family(out_, name, "gauge", help);
    real(name, nullptr, value);
  }
  void whole_gauge(const char* name, const char* help, std::uint64_t value) {
    family(out_, name, "gauge", help);
    whole(name, nullptr, value);
  }
  void channel_counter(const char* name, const char* help, const std::uint64_t (&values)[2]) {
    family(out_, name, "counter", help);
    for (int c = 0; c < 2; ++c) whole(name, kChannels[c], values[c]);
  }
  void channel_gauge(const char* name, const char* help, const double (&values)[2]) {
    family(out_, name, "gauge", help);
    for (int c = 0; c < 2; ++c) real(name, kChannels[c], values[c]);
  }

 private:
  void whole(const char* name, const char* channel, std::uint64_t value) {
    sample_of(out_, name, board_, channel);
    out_ += std::to_string(value);
    out_ += '\n';
  }
  void real(const char* name, const char* channel, double value) {
    sample_of(out_, name, board_, channel);
    out_ += prometheus_float(value);
    out_ += '\n';
  }

  std::string& out_;
  const std::string& board_;
};

void board_families(Families& f, const MetricsSnapshot& s) {
  const BoardFigures& b = s.figures;
  f.counter("blocks_received_total", "Whole audio blocks received from the board.", b.blocks);
  if (s.files) f.counter("stored_bytes_total", "Audio bytes put into recordings.", s.files->stored_bytes);
  if (s.streamed_bytes) f.counter("streamed_bytes_total", "Audio bytes written to standard output.", *s.streamed_bytes);
  f.counter("skipped_bytes_total", "Bytes skipped while looking for a sync word.", b.skipped_bytes);
  f.counter("reconnects_total", "Times the board came back after being lost.", b.reconnects);
  f.whole_gauge("connected", "1 while the board's port is open, else 0.", b.connected ? 1 : 0);
  f.gauge("last_block_timestamp_seconds", "Unix time of the last block received; 0 before the first.",
          b.last_block_seconds);
  f.channel_gauge("peak_dbfs",
                  "Each channel's peak over the last interval in dBFS; -Inf for digital silence, NaN when no "
                  "block came.",
                  b.peak_dbfs);
  f.channel_counter("full_scale_samples_total", "Samples at full scale (+32767 or -32768).", b.full_scale);
  f.gauge("board_rate_offset_ppm", "The board's measured rate against 125 blocks/s in ppm, positive when fast.",
          b.rate_offset_ppm);
  f.gauge("board_rate_uncertainty_ppm", "How far the measured offset may be off, in ppm.", b.rate_uncertainty_ppm);
}

void file_families(Families& f, const MetricsSnapshot& s) {
  if (s.files) f.counter("files_saved_total", "Recordings finished and named.", s.files->files_saved);
  if (s.kept) {
    const KeptFigures& k = *s.kept;
    f.counter("files_deleted_total", "Recordings deleted by retention (--keep-free, --max-use).", k.files_deleted);
    f.counter("paused_dropped_bytes_total", "Audio bytes not recorded while the recording was paused (full disk).",
              k.paused_dropped_bytes);
    f.whole_gauge("paused", "1 while the recording is paused for a full disk, else 0.", k.paused ? 1 : 0);
  }
  if (s.files) {
    f.gauge("filesystem_free_bytes", "Free bytes for an unprivileged user on the recordings' file system.",
            s.files->filesystem_free_bytes);
    f.gauge("filesystem_size_bytes", "Size of the recordings' file system in bytes.", s.files->filesystem_size_bytes);
  }
  if (s.kept) {
    f.whole_gauge("finished_files", "Finished recordings still in the recording folder.", s.kept->finished_files);
    f.whole_gauge("finished_bytes", "Bytes of the finished recordings still in the recording folder.",
                  s.kept->finished_bytes);
  }
  if (s.files) {
    f.gauge("disk_wait_max_seconds", "The disk worker's longest single write or sync in the last interval.",
            s.files->disk_wait_max_seconds);
  }
}

void source_families(Families& f, const MetricsSnapshot& s) {
  if (!s.source) return;
  const SourceFigures& src = *s.source;
  f.gauge("source_buffer_seconds", "Audio buffered for the sound server's source now, in seconds.", src.buffer_seconds);
  f.counter("source_underruns_total", "Times the source's buffer ran dry.", src.underruns);
  f.counter("source_overruns_total", "Times audio was dropped for a full source buffer.", src.overruns);
  f.counter("source_missed_cycles_total", "Sound server cycles the source missed, each a gap in what is recorded.",
            src.missed_cycles);
  f.counter("source_late_cycles_total", "Sound server cycles that reached the source after the next was due.",
            src.late_cycles);
  f.counter("source_rate_jumps_total", "Times the rate the source asked of the resampler left its normal range.",
            src.rate_jumps);
  f.whole_gauge("source_consumers", "Applications recording from the source now.", src.consumers);
}

}  // namespace

std::string prometheus_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::string metrics_text(const MetricsSnapshot& s) {
  std::string out;
  out.reserve(8192);
  Families f(out, s.board);
  board_families(f, s);
  file_families(f, s);
  f.counter("dropped_lines_total", "Console lines dropped because standard error would not take them.",
            s.figures.dropped_lines);
  source_families(f, s);
  return out;
}
