/*
 * Ties each automation object to one thread and gives its failures a common form. The constructor
 * demands an apartment and records the current thread; Invoke compares against that record before
 * control reaches the derived class's DoInvoke. Implementations raise the usual argument and
 * member errors through the helpers at the end.
 */
#include "com/dispatch.h"

#include <cstdio>

#include "com/apartment.h"
#include "com/text.h"

namespace zorvane::com {
namespace {

const char* KindName(InvokeKind kind) {
  switch (kind) {
    case InvokeKind::kMethod:
      return "method";
    case InvokeKind::kPropertyGet:
      return "get";
    case InvokeKind::kPropertyPut:
      return "put";
  }
  return "?";
}

}  // namespace

// Must stay in step with StatusCodeOf: the seven named kinds survive the trip there and back. kOk
// and kError both become kFail, which comes back as kError.
ErrorCode ErrorCodeOf(StatusCode code) {
  switch (code) {
    case StatusCode::kNotFound:
      return ErrorCode::kNotFound;
    case StatusCode::kCorruption:
      return ErrorCode::kCorruption;
    case StatusCode::kIOError:
      return ErrorCode::kIOError;
    case StatusCode::kNoSpace:
      return ErrorCode::kDiskFull;
    case StatusCode::kWrongPassword:
      return ErrorCode::kWrongPassword;
    case StatusCode::kNotSupported:
      return ErrorCode::kNotSupported;
    case StatusCode::kChanged:
      return ErrorCode::kChanged;
    case StatusCode::kOk:
    case StatusCode::kError:
      break;
  }
  return ErrorCode::kFail;
}

StatusCode StatusCodeOf(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNotFound:
      return StatusCode::kNotFound;
    case ErrorCode::kCorruption:
      return StatusCode::kCorruption;
    case ErrorCode::kIOError:
      return StatusCode::kIOError;
    case ErrorCode::kDiskFull:
      return StatusCode::kNoSpace;
    case ErrorCode::kWrongPassword:
      return StatusCode::kWrongPassword;
    case ErrorCode::kNotSupported:
      return StatusCode::kNotSupported;
    case ErrorCode::kChanged:
      return StatusCode::kChanged;
    default:
      return StatusCode::kError;
  }
}

// The text for what() is converted from the member, since the parameter has been moved from by
// then. This relies on message_ being declared before what_.
DispatchError::DispatchError(std::u16string message, ErrorCode code)
    : message_(std::move(message)), code_(code), what_(Utf16ToUtf8(message_)) {}

Dispatch::Dispatch() : owner_thread_(std::this_thread::get_id()) {
  if (!IsApartmentInitialized()) {
    throw DispatchError(u"The apartment of this thread has not been initialised.",
                        ErrorCode::kNotInitialized);
  }
}

Variant Dispatch::Invoke(DispId id, InvokeKind kind, std::span<const Variant> args) {
  // Just the thread is compared here; the apartment is checked once, at construction.
  if (std::this_thread::get_id() != owner_thread_) {
    throw DispatchError(
        u"The application called an interface that was marshalled for a different thread.",
        ErrorCode::kWrongThread);
  }
  return DoInvoke(id, kind, args);
}

const Variant& Dispatch::Arg(std::span<const Variant> args, std::size_t index) {
  if (index >= args.size()) {
    throw DispatchError(u"Invalid number of parameters.", ErrorCode::kBadParamCount);
  }
  return args[index];
}

void Dispatch::ThrowMemberNotFound(DispId id, InvokeKind kind) {
  char text[64];
  // The id is printed as unsigned hex, so a negative one such as -4 appears as 0xFFFFFFFC.
  std::snprintf(text, sizeof text, "Member not found. (0x%X, %s)", static_cast<unsigned>(id),
                KindName(kind));
  throw DispatchError(Utf8ToUtf16(text), ErrorCode::kMemberNotFound);
}

}  // namespace zorvane::com
