// Status and Result: errors as values for every layer of Zorvane.
//
// A Status is either ok or an error with a code and a human-readable message; a Result<T> is
// either a value or an error Status. The code says what kind of failure it is, so callers decide
// by code (stop the run on a full disk, ask again on a wrong password) and never by matching
// message text; the message says what happened to which file, for people.
//
// Functions of the lower layers (platform/, pst/) return these instead of throwing, so a bad file
// or a failing system call is a value the caller must look at. Both types are plain values and may
// be used from any thread.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace zorvane {

enum class StatusCode {
  kOk = 0,
  kError,          // any other failure
  kNotFound,       // a file, node, folder or property that is not there
  kCorruption,     // a file whose bytes break the format
  kIOError,        // a read, write or sync the system refused
  kNoSpace,        // the disk (or quota) is full: no later write can succeed either
  kWrongPassword,  // a protected store opened without its password
  kNotSupported,   // a valid file or request this program does not handle
  kChanged,        // a source that changed (shrank, was replaced) while it was read
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) {
    return Status(StatusCode::kError, std::move(message));
  }
  static Status Error(StatusCode code, std::string message) {
    assert(code != StatusCode::kOk);
    return Status(code, std::move(message));
  }
  static Status NotFound(std::string m) { return Error(StatusCode::kNotFound, std::move(m)); }
  static Status Corruption(std::string m) { return Error(StatusCode::kCorruption, std::move(m)); }
  static Status IOError(std::string m) { return Error(StatusCode::kIOError, std::move(m)); }
  static Status NoSpace(std::string m) { return Error(StatusCode::kNoSpace, std::move(m)); }
  static Status NotSupported(std::string m) {
    return Error(StatusCode::kNotSupported, std::move(m));
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // The same failure with more said in front: "<context>: <message>", code kept.
  Status Prefixed(const std::string& context) const {
    return ok() ? *this : Status(code_, context + ": " + message_);
  }

 private:
  Status(StatusCode code, std::string message) : message_(std::move(message)), code_(code) {}
  std::string message_;
  StatusCode code_ = StatusCode::kOk;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Status error) : error_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    assert(!error_.ok());
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return error_; }
  const std::string& message() const { return error_.message(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Status error_;
};

}  // namespace zorvane
