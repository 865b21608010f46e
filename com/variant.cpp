#include "com/variant.h"

#include "com/dispatch.h"

namespace zorvane::com {
namespace {

[[noreturn]] void ThrowTypeMismatch() {
  throw DispatchError(u"Type mismatch.", ErrorCode::kTypeMismatch);
}

}  // namespace

std::int32_t Variant::AsI4() const {
  if (const auto* value = std::get_if<std::int32_t>(&value_)) return *value;
  ThrowTypeMismatch();
}

bool Variant::AsBool() const {
  if (const auto* value = std::get_if<bool>(&value_)) return *value;
  ThrowTypeMismatch();
}

const std::u16string& Variant::AsBStr() const {
  if (const auto* value = std::get_if<std::u16string>(&value_)) return *value;
  ThrowTypeMismatch();
}

const DispatchPtr& Variant::AsObject() const {
  if (const auto* value = std::get_if<DispatchPtr>(&value_)) return *value;
  ThrowTypeMismatch();
}

}  // namespace zorvane::com
