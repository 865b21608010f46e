// Turning the PST engine's errors into the library's errors.
//
// The engine answers Status and Result values whose messages already name the file; the
// library's objects raise them as com::DispatchError, the only way a failure leaves a call, with
// the Status's code turned into the error's code so that callers can still decide by kind.
// Helpers for the objects of this folder; any thread.
#pragma once

#include <string_view>
#include <utility>

#include "com/dispatch.h"
#include "com/text.h"
#include "platform/status.h"

namespace zorvane::rdo {

[[noreturn]] inline void Raise(std::string_view utf8_message,
                               StatusCode code = StatusCode::kError) {
  throw com::DispatchError(com::PathToUtf16(utf8_message), com::ErrorCodeOf(code));
}

[[noreturn]] inline void Raise(const Status& status) { Raise(status.message(), status.code()); }

inline void RaiseIfFailed(const Status& status) {
  if (!status.ok()) Raise(status);
}

template <typename T>
T ValueOrRaise(Result<T> result) {
  if (!result.ok()) Raise(result.status());
  return std::move(result).value();
}

}  // namespace zorvane::rdo
