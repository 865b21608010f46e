// Variant: the typed value passed to and returned from late-bound automation calls.
//
// A variant is empty, a 32-bit integer (I4), a boolean, a UTF-16 text (BSTR) or a reference to
// an automation object. Typed accessors throw DispatchError("Type mismatch.") on any other
// type, so a caller that expects an object and gets a number fails with a clear message.
// Plain value type; an object reference inside it follows the object's thread rule.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace zorvane::com {

class Dispatch;
using DispatchPtr = std::shared_ptr<Dispatch>;

class Variant {
 public:
  enum class Type { kEmpty, kI4, kBool, kBStr, kDispatch };

  Variant() = default;
  static Variant I4(std::int32_t value) { return Variant(Storage(value)); }
  static Variant Bool(bool value) { return Variant(Storage(value)); }
  static Variant BStr(std::u16string value) { return Variant(Storage(std::move(value))); }
  static Variant Object(DispatchPtr value) { return Variant(Storage(std::move(value))); }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool is_empty() const { return type() == Type::kEmpty; }

  std::int32_t AsI4() const;
  bool AsBool() const;
  const std::u16string& AsBStr() const;
  // An object variant may hold a null reference (an "empty" object); that is returned as is.
  const DispatchPtr& AsObject() const;

 private:
  using Storage = std::variant<std::monostate, std::int32_t, bool, std::u16string, DispatchPtr>;
  explicit Variant(Storage value) : value_(std::move(value)) {}
  Storage value_;
};

}  // namespace zorvane::com
