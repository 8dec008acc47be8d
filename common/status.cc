#include "status.h"

#include <string.h>

#include "console.h"

std::string Status::message() const {
  if (call_ == nullptr) return sentence_;
  char reason[256];
  // GNU strerror_r: returns the text, which may or may not be in `reason`.
  return std::string(call_) + ": " + strerror_r(error_, reason, sizeof reason);
}

void report(const Status& status) {
  if (!status.ok()) say("%s\n", status.message().c_str());
}
