#include "open_tries.h"

#include <fstream>

#include "board_fixture.h"

std::vector<std::string> OpenTries::env() const {
  std::vector<std::string> env = preload_env(TEST_DEVICE_OPENS_SEAM);
  env.push_back("CAPTURE_OPENS_OF=" + device_);
  env.push_back("CAPTURE_OPENS_LOG=" + log_);
  return env;
}

std::vector<OpenTries::Try> OpenTries::read() const {
  std::vector<Try> tries;
  std::ifstream in(log_);
  Try t;
  while (in >> t.at >> t.error) tries.push_back(t);
  return tries;
}

bool OpenTries::wait_for(ChildProcess& child, std::size_t n, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (read().size() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    child.collect_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<double> gaps(const std::vector<OpenTries::Try>& tries) {
  std::vector<double> between;
  for (std::size_t i = 1; i < tries.size(); ++i) between.push_back(tries[i].at - tries[i - 1].at);
  return between;
}
