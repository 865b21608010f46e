// DispatchHandle: a counted reference to one object of the store library, its typed calls, and
// the boundary where the library's errors become values.
//
// A handle is empty or holds one object (session, store collection, store, folder, folder
// collection, item collection or item); copying adds a reference and releasing or destroying
// drops one. The raw calls (Get, Call, Put) throw com::DispatchError, also on an empty handle;
// the typed calls (Name, Subfolders, Count, At, ...) name the contract's DISPIDs so that callers
// need none, and answer Result or Status values carrying the error's code (no space, I/O,
// changed, corruption...), so callers decide by kind. Try is the one place where an exception
// from a library call becomes a Status. A handle follows the thread rule of its object: use it
// on the thread that created the object.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "com/dispatch.h"
#include "com/variant.h"
#include "platform/status.h"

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

  // Typed calls of the contract.
  Result<std::u16string> Name() const;                     // folder
  Result<std::u16string> ClassText() const;                // folder
  Result<DispatchHandle> Subfolders() const;               // folder: its folder collection
  Result<DispatchHandle> Items() const;                    // folder: its item collection
  Result<std::int32_t> Count() const;                      // collection
  Result<DispatchHandle> At(std::int32_t position) const;  // collection, 1-based
  Result<std::u16string> Subject() const;                  // item
  Result<std::u16string> MessageClass() const;             // item
  // Item: the time it is filtered by, "YYYY-MM-DDTHH:MM:SSZ" (UTC); empty when it has none.
  Result<std::u16string> FilterTime() const;
  Result<std::int32_t> StoredSize() const;  // item: bytes it takes in its file
  // Item: 32 hex digits; two items with the same digest are the same item.
  Result<std::u16string> Identity() const;
  // Item: the identity as told without reading its contents (32 hex digits), or for mail told by
  // its contents only the first 16 digits of it (its key).
  Result<std::u16string> QuickIdentity() const;
  // Folder: commits the store being written; item: files it, answering a text that describes
  // damage read in its source (empty when none).
  Result<std::u16string> Save() const;

 private:
  com::Dispatch& Target() const;

  com::DispatchPtr object_;
};

// The message text of a library error, at most 499 UTF-16 code units (never half a pair).
std::u16string DispatchErrorText(const com::DispatchError& error);

// The value of a call, or `fallback` when it failed: for reads whose failure has a default.
template <typename T>
T ValueOr(Result<T> result, T fallback) {
  return result.ok() ? std::move(result).value() : std::move(fallback);
}

// What a library call that ran out of memory fails with, in words a user understands.
inline constexpr const char* kOutOfMemoryText =
    "out of memory (the system gave this program no more memory)";
// Whether a library call ran out of memory since the last ClearOutOfMemory: a run ends on it
// rather than going on failing item after item. Any thread.
bool OutOfMemoryMet();
void ClearOutOfMemory();
void NoteOutOfMemory();

// The failure a DispatchError stands for: its code's kind and its text (UTF-8 for Status).
Status StatusOf(const com::DispatchError& error);
std::u16string StatusText(const Status& status);

// Runs one or more library calls: a DispatchError becomes a Status with its code, and a failure
// to allocate (or any other standard exception) a Status too. The dispatch boundary.
template <typename Call>
Status Try(Call&& call) noexcept {
  try {
    std::forward<Call>(call)();
    return Status::Ok();
  } catch (const com::DispatchError& error) {
    return StatusOf(error);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return Status::Error(kOutOfMemoryText);
  } catch (const std::exception& error) {
    return Status::Error(error.what());
  }
}

// Runs one library call for code that goes on with a default when it fails. The error's text
// goes to *error_text when one is given. True when the call returned normally.
template <typename Call>
bool Guard(Call&& call, std::u16string* error_text = nullptr) noexcept {
  const Status status = Try(std::forward<Call>(call));
  if (!status.ok() && error_text != nullptr) *error_text = StatusText(status);
  return status.ok();
}

}  // namespace zorvane::store
