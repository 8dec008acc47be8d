// When the next file of a recording with --split begins: at the first split
// (split_times.h) after the current file's start. A wall clock set back (by
// NTP, or a board without a battery set right) puts the next split where
// the new time says; one set forward makes it fall at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

class SplitSchedule {
 public:
  // `every`: the split; none for files that end only on request.
  explicit SplitSchedule(std::optional<std::chrono::seconds> every) : every_(every) {}

  bool splits() const { return every_.has_value(); }
  // How long a file may become, in seconds (0: not known).
  std::uint32_t file_seconds() const { return every_ ? static_cast<std::uint32_t>(every_->count()) : 0; }

  // A file began at `start`: the next split is the first after it.
  void file_began(std::time_t start);
  // Whether a split has fallen by `now`.
  bool due(std::time_t now);

 private:
  std::optional<std::chrono::seconds> every_;
  std::time_t next_ = 0;
  std::time_t from_ = 0;  // the time next_ was worked out from
};
