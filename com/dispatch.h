// Dispatch: late-bound automation objects, called by dispatch identifier (DISPID).
//
// Every object of the store library implements Dispatch. A call names a DISPID, a kind
// (method, property get, property put) and positional Variant arguments, and returns a Variant.
// A failure is raised as DispatchError carrying a message text, which may be empty. Objects are
// shared (DispatchPtr); the last reference released destroys the object.
//
// Thread rule: an object belongs to the thread that created it, which must have initialised its
// apartment (com/apartment.h). A call from any other thread fails with a DispatchError, so an
// object that leaks from the worker thread into the user-interface thread is caught at once.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "com/variant.h"
#include "platform/status.h"

namespace zorvane::com {

using DispId = std::int32_t;

enum class InvokeKind { kMethod, kPropertyGet, kPropertyPut };

// Result codes in the style of the platform the program came from. The store library's errors
// carry the kind of failure across the dispatch boundary in them (see StatusCodeOf), so callers
// decide by code; the message is for people.
enum class ErrorCode : std::uint32_t {
  kFail = 0x80004005,
  kNotFound = 0x8004010F,
  kCorruption = 0x80040116,
  kIOError = 0x8003001D,
  kDiskFull = 0x80030070,
  kWrongPassword = 0x80040111,
  kNotSupported = 0x80040102,
  kChanged = 0x80040109,
  kTypeMismatch = 0x80020005,
  kMemberNotFound = 0x80020003,
  kBadParamCount = 0x8002000E,
  kClassNotRegistered = 0x80040154,
  kNotInitialized = 0x800401F0,
  kWrongThread = 0x8001010E,
  kException = 0x80020009,
};

class DispatchError : public std::exception {
 public:
  explicit DispatchError(std::u16string message, ErrorCode code = ErrorCode::kException);
  const std::u16string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::u16string message_;
  ErrorCode code_;
  std::string what_;
};

// The code a failure of the given kind is raised with, and back. Codes that name no kind of their
// own (type mismatch, member not found...) come back as StatusCode::kError.
ErrorCode ErrorCodeOf(StatusCode code);
StatusCode StatusCodeOf(ErrorCode code);

class Dispatch : public std::enable_shared_from_this<Dispatch> {
 public:
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;
  virtual ~Dispatch() = default;

  // Checks the calling thread, then forwards to DoInvoke. Throws DispatchError.
  Variant Invoke(DispId id, InvokeKind kind, std::span<const Variant> args = {});

  // Shorthands for the three kinds.
  Variant Get(DispId id, std::span<const Variant> args = {}) {
    return Invoke(id, InvokeKind::kPropertyGet, args);
  }
  Variant Call(DispId id, std::span<const Variant> args = {}) {
    return Invoke(id, InvokeKind::kMethod, args);
  }
  void Put(DispId id, const Variant& value) {
    Invoke(id, InvokeKind::kPropertyPut, std::span<const Variant>(&value, 1));
  }

  std::thread::id owner_thread() const { return owner_thread_; }

 protected:
  // Must be constructed on a thread with an initialised apartment (throws DispatchError if not).
  Dispatch();
  virtual Variant DoInvoke(DispId id, InvokeKind kind, std::span<const Variant> args) = 0;

  // Helpers for implementations: argument checks that raise the usual errors.
  static const Variant& Arg(std::span<const Variant> args, std::size_t index);
  [[noreturn]] static void ThrowMemberNotFound(DispId id, InvokeKind kind);

 private:
  std::thread::id owner_thread_;
};

}  // namespace zorvane::com
