// The result of a step that can fail, as leveldb's Status is: nothing, or
// what went wrong, built where it went wrong and reported once by whoever
// decides what to do about it. A failed call carries its name and errno
// ("fdatasync: Input/output error"), any other failure a sentence of its
// own ("capture.wav is in use by another recorder").
#pragma once

#include <cerrno>
#include <string>

class Status {
 public:
  Status() = default;  // success

  // `call` failed with `error`; `call` must be a string literal.
  static Status failed(const char* call, int error = errno) { return Status(call, error, {}); }
  // A failure told in a sentence (no newline).
  static Status told(std::string sentence) { return Status(nullptr, 0, std::move(sentence)); }

  bool ok() const { return call_ == nullptr && sentence_.empty(); }
  // The errno of a failed call, 0 for a success or a sentence.
  int error() const { return error_; }
  // Whether the disk (or the user's quota on it) is full.
  bool out_of_space() const { return error_ == ENOSPC || error_ == EDQUOT; }

  // The line to report, without its newline: "call: reason" or the sentence.
  std::string message() const;

 private:
  Status(const char* call, int error, std::string sentence)
      : call_(call), error_(error), sentence_(std::move(sentence)) {}

  const char* call_ = nullptr;
  int error_ = 0;
  std::string sentence_;
};

// Says `status`'s line on stderr, when it is a failure.
void report(const Status& status);
