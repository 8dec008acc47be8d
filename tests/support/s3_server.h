// The upload tests' object storage: s3rver, an S3-compatible server
// (tests/s3_server/serve.js, installed by tests/s3_server/install into the
// build), as a child of the test on 127.0.0.1 at a port the system chooses,
// keeping its objects in a folder of the test's. It stops with its S3Server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

class S3Server {
 public:
  // Why no server can run here (no node, s3rver not installed), or empty.
  static std::string missing();

  // Starts the server with its objects under `folder`, and waits until it
  // answers.
  explicit S3Server(std::string folder);

  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The bucket that the server holds, and the test's uploads go to.
  static constexpr const char* bucket = "recordings";

  // Waits until the server has said `line` (serve.js: "request PUT /...",
  // "stored KEY") at least once since it started.
  bool wait_for(const std::string& line, milliseconds timeout);
  // From now on, each object is stored and the answer to its request held
  // back for good (true), or answered again (false).
  void hold_answers(bool hold);
  // Ends the server: nothing answers at its port from then on.
  void stop();

  // The objects of the bucket, by key, as the server keeps them.
  std::map<std::string, std::vector<std::uint8_t>> objects() const;

 private:
  std::string folder_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};
