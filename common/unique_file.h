// Owns a standard I/O stream and closes it when it goes away. Closing that
// must be checked (a recording's last flush) is done with close(), which
// reports the result; the destructor is only the safety net.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(std::FILE* f) : file_(f) {}

  std::FILE* get() const { return file_.get(); }
  explicit operator bool() const { return file_ != nullptr; }

  // Closes the stream; returns fclose's result (0 on success). Closing a
  // stream already closed does nothing and returns 0.
  int close() { return file_ ? std::fclose(file_.release()) : 0; }

 private:
  std::unique_ptr<std::FILE, FileCloser> file_;
};
