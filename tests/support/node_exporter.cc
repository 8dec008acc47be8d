#include "node_exporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "unique_fd.h"

using namespace std::chrono_literals;

namespace {

constexpr const char kProgram[] = "prometheus-node-exporter";
// node_exporter's line once it listens, as its logger writes it.
constexpr const char kListening[] = "msg=\"Listening on\" address=127.0.0.1:";

// The port that node_exporter's stderr says it listens on, or 0.
int listening_port(const std::string& said) {
  const auto at = said.find(kListening);
  if (at == std::string::npos) return 0;
  return std::atoi(said.c_str() + at + std::strlen(kListening));
}

// An HTTP/1.0 GET of `path` on 127.0.0.1:`port`: the whole answer, its
// status line and headers too, as the server sent it before it closed the
// connection; empty, with `why` said, when that failed or took over 10 s.
std::string http_get(int port, const std::string& path, std::string& why) {
  UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!s || connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    why = std::string("connect: ") + std::strerror(errno);
    return {};
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(s.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    why = std::string("send: ") + std::strerror(errno);
    return {};
  }
  const auto deadline = Clock::now() + 10s;
  std::string answer;
  char buf[65536];
  for (;;) {
    pollfd p{s.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
      why = "no whole answer within 10 s: " + answer;
      return {};
    }
    const ssize_t n = read(s.get(), buf, sizeof buf);
    if (n == 0) return answer;
    if (n < 0 && errno != EINTR) {
      why = std::string("read: ") + std::strerror(errno);
      return {};
    }
    if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string NodeExporter::missing() {
  if (find_program(kProgram).empty()) {
    return std::string("no ") + kProgram + " on PATH (Debian's prometheus-node-exporter; scripts/deps installs it)";
  }
  return {};
}

NodeExporter::NodeExporter(const std::string& textfile_folder) {
  Launch launch;
  launch.args = {find_program(kProgram), "--collector.disable-defaults", "--collector.textfile",
                 "--collector.textfile.directory=" + textfile_folder, "--web.listen-address=127.0.0.1:0"};
  child_ = std::make_unique<ChildProcess>(launch);
  if (!child_->wait_for_stderr(kListening, 20s) || (port_ = listening_port(child_->err())) == 0) {
    throw std::runtime_error("node_exporter did not start: " + child_->err());
  }
}

std::string NodeExporter::scrape(std::string& why) const {
  const std::string answer = http_get(port_, "/metrics", why);
  if (answer.empty()) return {};
  const auto body = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.") || answer.compare(9, 3, "200") != 0 || body == std::string::npos) {
    why = "the answer was not 200 OK: " + answer.substr(0, answer.find("\r\n"));
    return {};
  }
  return answer.substr(body + 4);
}
