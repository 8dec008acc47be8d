// The metrics file's text: Prometheus's text exposition format (0.0.4),
// every family with its HELP and TYPE lines, every sample with the label
// board="NAME" (the device's name without its folder), the per-channel
// ones with channel="left" or "right" too:
//
//   # HELP serial_capture_blocks_received_total Whole audio blocks received.
//   # TYPE serial_capture_blocks_received_total counter
//   serial_capture_blocks_received_total{board="ttyESP32_A"} 1250
//
// A family a program has no notion of is left out: the snapshot's groups
// that are not there (blockpipe keeps no files; only blocksource has a
// source). Counters are whole numbers; other values are written as
// Prometheus writes floats, NaN, +Inf and -Inf included; times in seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What every program tells.
struct BoardFigures {
  std::uint64_t blocks = 0;
  std::uint64_t skipped_bytes = 0;
  std::uint64_t reconnects = 0;
  bool connected = false;
  double last_block_seconds = 0;  // Unix time, 0 before the first block
  double peak_dbfs[2] = {0, 0};   // left, right: over the interval
  std::uint64_t full_scale[2] = {0, 0};
  double rate_offset_ppm = 0;
  double rate_uncertainty_ppm = 0;
  std::uint64_t dropped_lines = 0;
};

// The recordings' files (blockrec, and blocksource with --output).
struct FileFigures {
  std::uint64_t stored_bytes = 0;
  std::uint64_t files_saved = 0;
  double filesystem_free_bytes = 0;  // NaN when the file system cannot be looked at
  double filesystem_size_bytes = 0;
  double disk_wait_max_seconds = 0;
};

// What only blockrec tells of its files: retention, the pause, what waits
// for a collector.
struct KeptFigures {
  std::uint64_t files_deleted = 0;
  std::uint64_t paused_dropped_bytes = 0;
  bool paused = false;
  std::uint64_t finished_files = 0;
  std::uint64_t finished_bytes = 0;
};

// blocksource's source.
struct SourceFigures {
  double buffer_seconds = 0;
  std::uint64_t underruns = 0;
  std::uint64_t overruns = 0;
  std::uint64_t missed_cycles = 0;  // the sound server's cycles the source missed
  std::uint64_t late_cycles = 0;    // and that reached it late
  std::uint64_t rate_jumps = 0;
  std::uint64_t consumers = 0;
};

struct MetricsSnapshot {
  std::string board;  // the label's value
  BoardFigures figures;
  std::optional<std::uint64_t> streamed_bytes;  // blockpipe
  std::optional<FileFigures> files;
  std::optional<KeptFigures> kept;
  std::optional<SourceFigures> source;
};

std::string metrics_text(const MetricsSnapshot& snapshot);

// A value as the text format writes a float: "NaN", "+Inf", "-Inf", or the
// shortest decimal that reads back as the same double.
std::string prometheus_float(double value);
