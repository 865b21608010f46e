/*
 * Forwards calls to a library object and turns the exceptions they raise into values. The raw
 * calls go through Target, which throws for an empty handle; the typed calls each wrap one raw
 * call in Answer, which runs it under Try and gives back either the value read or the failure's
 * Status. The error helpers shorten long messages, and one flag shared by the whole process
 * remembers a failed allocation until it is cleared.
 */
#include "store/dispatch_handle.h"

#include <atomic>
#include <optional>

#include "com/dispids.h"
#include "com/text.h"

namespace zorvane::store {
namespace {

constexpr std::size_t kMaxErrorText = 499;

// These code units are the first half of a surrogate pair, so a text cut right behind one would
// end in half a character.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

DispatchHandle DispatchHandle::FromVariant(const com::Variant& value) {
  if (value.is_empty()) return DispatchHandle();
  return DispatchHandle(value.AsObject());
}

// Throwing the library's own error type lets Try treat an empty handle like a failed call, so a
// typed call on one answers a Status instead of dereferencing null.
com::Dispatch& DispatchHandle::Target() const {
  if (object_ == nullptr) {
    throw com::DispatchError(u"The object reference is empty.", com::ErrorCode::kFail);
  }
  return *object_;
}

com::Variant DispatchHandle::Get(com::DispId id, std::span<const com::Variant> args) const {
  return Target().Get(id, args);
}

com::Variant DispatchHandle::Call(com::DispId id, std::span<const com::Variant> args) const {
  return Target().Call(id, args);
}

void DispatchHandle::Put(com::DispId id, const com::Variant& value) const {
  Target().Put(id, value);
}

namespace {

template <typename T, typename Read>
Result<T> Answer(Read&& read) {
  // Filled only when `read` returns normally. If it throws, the optional stays empty and the
  // Status is returned before the dereference below.
  std::optional<T> value;
  Status status = Try([&] { value = read(); });
  if (!status.ok()) return status;
  return std::move(*value);
}

}  // namespace

Result<std::u16string> DispatchHandle::Name() const {
  return Answer<std::u16string>([&] { return GetText(com::dispid::kFolderName); });
}

Result<std::u16string> DispatchHandle::ClassText() const {
  return Answer<std::u16string>([&] { return GetText(com::dispid::kFolderClass); });
}

Result<DispatchHandle> DispatchHandle::Subfolders() const {
  return Answer<DispatchHandle>([&] { return GetObject(com::dispid::kFolderSubfolders); });
}

Result<DispatchHandle> DispatchHandle::Items() const {
  return Answer<DispatchHandle>([&] { return GetObject(com::dispid::kFolderItems); });
}

Result<std::int32_t> DispatchHandle::Count() const {
  return Answer<std::int32_t>([&] { return GetI4(com::dispid::kCollectionCount); });
}

Result<DispatchHandle> DispatchHandle::At(std::int32_t position) const {
  return Answer<DispatchHandle>([&] {
    const com::Variant args[] = {com::Variant::I4(position)};
    return CallObject(com::dispid::kCollectionItemAt, args);
  });
}

Result<std::u16string> DispatchHandle::Subject() const {
  return Answer<std::u16string>([&] { return GetText(com::dispid::kItemSubject); });
}

Result<std::u16string> DispatchHandle::MessageClass() const {
  return Answer<std::u16string>([&] { return GetText(com::dispid::kItemMessageClass); });
}

Result<std::u16string> DispatchHandle::FilterTime() const {
  return Answer<std::u16string>([&] { return GetText(com::dispid::kItemFilterTime); });
}

Result<std::int32_t> DispatchHandle::StoredSize() const {
  return Answer<std::int32_t>([&] { return GetI4(com::dispid::kItemStoredSize); });
}

Result<std::u16string> DispatchHandle::Identity() const {
  return Answer<std::u16string>([&] { return GetText(com::dispid::kItemIdentity); });
}

Result<std::u16string> DispatchHandle::QuickIdentity() const {
  return Answer<std::u16string>([&] { return GetText(com::dispid::kItemQuickIdentity); });
}

Result<std::u16string> DispatchHandle::Save() const {
  return Answer<std::u16string>([&] {
    const com::Variant answer = Call(com::dispid::kSave);
    // A failed save has already thrown in Call, so an answer that is no string still means success
    // and becomes the empty text.
    return answer.type() == com::Variant::Type::kBStr ? answer.AsBStr() : std::u16string();
  });
}

namespace {
// Relaxed order is enough for this flag because no other data is published through it.
std::atomic<bool> g_out_of_memory{false};
}  // namespace

bool OutOfMemoryMet() { return g_out_of_memory.load(std::memory_order_relaxed); }
void ClearOutOfMemory() { g_out_of_memory.store(false, std::memory_order_relaxed); }
void NoteOutOfMemory() { g_out_of_memory.store(true, std::memory_order_relaxed); }

Status StatusOf(const com::DispatchError& error) {
  return Status::Error(com::StatusCodeOf(error.code()), com::Utf16ToPath(error.message()));
}

std::u16string StatusText(const Status& status) {
  std::u16string text = com::PathToUtf16(status.message());
  if (text.size() > kMaxErrorText) {
    text.resize(kMaxErrorText);
    // A text of 600 units is cut to 499; if the last one kept opens a pair, it goes too and 498
    // remain.
    if (IsHighSurrogate(text.back())) text.pop_back();
  }
  return text;
}

std::u16string DispatchErrorText(const com::DispatchError& error) {
  std::u16string text = error.message();
  if (text.size() > kMaxErrorText) {
    text.resize(kMaxErrorText);
    if (IsHighSurrogate(text.back())) text.pop_back();
  }
  return text;
}

}  // namespace zorvane::store
