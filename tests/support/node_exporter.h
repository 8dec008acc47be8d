// Debian's node_exporter (prometheus-node-exporter) as a child of the test,
// with only its textfile collector, reading the metrics files of a folder
// of the test's, on 127.0.0.1 at a port it chooses itself (it binds port 0
// and says which it got). It stops with its NodeExporter.
#pragma once

#include <memory>
#include <string>

#include "child_process.h"

class NodeExporter {
 public:
  // Why node_exporter cannot run here (it is not installed), or empty.
  static std::string missing();

  // Starts node_exporter on `textfile_folder`, and waits until it listens.
  explicit NodeExporter(const std::string& textfile_folder);

  int port() const { return port_; }

  // What node_exporter serves on /metrics, as a scrape by Prometheus gets
  // it; empty, with `why` said, when there was no answer with status 200.
  std::string scrape(std::string& why) const;

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};
