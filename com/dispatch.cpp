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

DispatchError::DispatchError(std::u16string message, ErrorCode code)
    : message_(std::move(message)), code_(code), what_(Utf16ToUtf8(message_)) {}

Dispatch::Dispatch() : owner_thread_(std::this_thread::get_id()) {
  if (!IsApartmentInitialized()) {
    throw DispatchError(u"The apartment of this thread has not been initialised.",
                        ErrorCode::kNotInitialized);
  }
}

Variant Dispatch::Invoke(DispId id, InvokeKind kind, std::span<const Variant> args) {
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
  std::snprintf(text, sizeof text, "Member not found. (0x%X, %s)", static_cast<unsigned>(id),
                KindName(kind));
  throw DispatchError(Utf8ToUtf16(text), ErrorCode::kMemberNotFound);
}

}  // namespace zorvane::com
