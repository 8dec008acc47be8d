/*
 * Works out the next split when a file begins, or when the clock reads earlier.
 */
#include "split_schedule.h"

#include "split_times.h"

void SplitSchedule::file_began(std::time_t start) {
  if (!every_) return;
  next_ = next_split(start, *every_);
  from_ = start;
}

bool SplitSchedule::due(std::time_t now) {
  if (!every_) return false;
  if (now < from_) file_began(now);
  return now >= next_;
}
