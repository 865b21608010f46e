#include "store/dispatch_handle.h"

namespace zorvane::store {
namespace {

constexpr std::size_t kMaxErrorText = 499;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

DispatchHandle DispatchHandle::FromVariant(const com::Variant& value) {
  if (value.is_empty()) return DispatchHandle();
  return DispatchHandle(value.AsObject());
}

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

std::u16string DispatchErrorText(const com::DispatchError& error) {
  std::u16string text = error.message();
  if (text.size() > kMaxErrorText) {
    text.resize(kMaxErrorText);
    if (IsHighSurrogate(text.back())) text.pop_back();
  }
  return text;
}

}  // namespace zorvane::store
