// DispatchHandle: a counted reference to one object of the store library, and the guard that
// keeps a failing library call from leaving the step that made it.
//
// A handle is empty or holds one object (session, store collection, store, folder, folder
// collection, item collection or item); copying adds a reference and releasing or destroying
// drops one. Calls on a handle throw com::DispatchError, also on an empty handle, so every call
// site wraps its call in Guard and carries on with a default. A handle follows the thread rule of
// its object: use it on the thread that created the object.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "com/dispatch.h"
#include "com/variant.h"

namespace zorvane::store {

class DispatchHandle {
 public:
  DispatchHandle() = default;
  explicit DispatchHandle(com::DispatchPtr object) : object_(std::move(object)) {}

  // An object variant becomes a handle; an empty variant or a null object an empty handle.
  // Any other type throws com::DispatchError("Type mismatch.").
  static DispatchHandle FromVariant(const com::Variant& value);

  bool empty() const { return object_ == nullptr; }
  explicit operator bool() const { return object_ != nullptr; }
  const com::DispatchPtr& object() const { return object_; }
  void Release() { object_.reset(); }

  com::Variant Get(com::DispId id, std::span<const com::Variant> args = {}) const;
  com::Variant Call(com::DispId id, std::span<const com::Variant> args = {}) const;
  void Put(com::DispId id, const com::Variant& value) const;

  DispatchHandle GetObject(com::DispId id) const { return FromVariant(Get(id)); }
  DispatchHandle CallObject(com::DispId id, std::span<const com::Variant> args = {}) const {
    return FromVariant(Call(id, args));
  }
  std::u16string GetText(com::DispId id) const { return Get(id).AsBStr(); }
  std::int32_t GetI4(com::DispId id) const { return Get(id).AsI4(); }

 private:
  com::Dispatch& Target() const;

  com::DispatchPtr object_;
};

// The message text of a library error, at most 499 UTF-16 code units (never half a pair).
std::u16string DispatchErrorText(const com::DispatchError& error);

// Runs one library call. A DispatchError's text goes to *error_text when one is given; any other
// exception is dropped. True when the call returned normally.
template <typename Call>
bool Guard(Call&& call, std::u16string* error_text = nullptr) noexcept {
  try {
    std::forward<Call>(call)();
    return true;
  } catch (const com::DispatchError& error) {
    if (error_text != nullptr) {
      try {
        *error_text = DispatchErrorText(error);
      } catch (...) {
      }
    }
  } catch (...) {
  }
  return false;
}

}  // namespace zorvane::store
