/*
 * Answers automation calls on a folder's item list, on items read from a store and on new items
 * being written. Copying takes two steps: CopyInto on a read item only hands its message, file and
 * damage count to the new item, and Save on the new item does the copying. Damage is told by
 * comparing the source file's inconsistency count from before the message was opened with the
 * count after the copy. Identity recording has to be switched on before Save, and its result is
 * read afterwards.
 */
#include "rdo/item.h"

#include <limits>

#include "com/dispids.h"
#include "com/text.h"
#include "pst/messaging/item_identity.h"
#include "rdo/error.h"

namespace zorvane::rdo {

namespace dispid = com::dispid;
namespace {

using com::InvokeKind;
using com::Variant;

constexpr std::u16string_view kDefaultMessageClass = u"IPM.Note";

// Two digits for each byte, high half first and zeros kept, so 0x0A gives "0a" and the length is
// always twice the byte count.
std::u16string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string text;
  for (const std::uint8_t byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

}  // namespace

RdoItems::RdoItems(std::shared_ptr<StoreFile> file, pst::Nid folder, std::vector<pst::Nid> ids)
    : file_(std::move(file)), folder_(folder), ids_(std::move(ids)) {}

Variant RdoItems::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant> args) {
  RaiseIfFailed(file_->CheckOpen());
  if (id == dispid::kCollectionCount && kind == InvokeKind::kPropertyGet) {
    std::size_t count = ids_.size();
    // For a folder the file itself tracks, its own count replaces the size of ids_, which is fixed
    // when the list is taken and would miss items added since.
    if (file_->HasFolder(folder_)) count = static_cast<std::size_t>(file_->ItemCount(folder_));
    constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
    return Variant::I4(static_cast<std::int32_t>(count > kMax ? kMax : count));
  }
  if (id == dispid::kCollectionItemAt && kind == InvokeKind::kMethod) {
    const std::int32_t position = Arg(args, 0).AsI4();
    // Tested before the position, so a store being written gives this message whatever position is
    // asked for.
    if (file_->reader() == nullptr) {
      Raise(file_->path() + ": the items of a store being written cannot be read back");
    }
    if (position < 1 || static_cast<std::size_t>(position) > ids_.size()) {
      Raise(file_->path() + ": there is no item at position " + std::to_string(position));
    }
    // Taken before the message is opened, so that damaged blocks met while opening it count toward
    // the copy's damage too.
    const std::size_t before = file_->inconsistencies();
    auto message = ValueOrRaise(file_->reader()->OpenMessage(ids_[position - 1]));
    // The message is shared because a new item keeps it as its source until Save, when this object
    // may already be gone.
    return Variant::Object(std::make_shared<RdoMessage>(
        file_, std::make_shared<const pst::Message>(std::move(message)), before));
  }
  if (id == dispid::kItemsAdd && kind == InvokeKind::kMethod) {
    std::u16string message_class(kDefaultMessageClass);
    if (!args.empty() && !args[0].is_empty()) message_class = args[0].AsBStr();
    // A class of blanks only is treated like a missing one.
    if (com::Trim(message_class).empty()) message_class = kDefaultMessageClass;
    RaiseIfFailed(file_->CheckWritable("items"));
    // Nothing is written to the store yet; the message is made when the new item is saved, and one
    // that is never saved leaves no trace.
    return Variant::Object(
        std::make_shared<RdoNewItem>(file_, folder_, com::Utf16ToUtf8(message_class)));
  }
  ThrowMemberNotFound(id, kind);
}

RdoMessage::RdoMessage(std::shared_ptr<StoreFile> file, std::shared_ptr<const pst::Message> message,
                       std::size_t inconsistencies)
    : file_(std::move(file)),
      message_(std::move(message)),
      inconsistencies_before_(inconsistencies) {}

Variant RdoMessage::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant> args) {
  RaiseIfFailed(file_->CheckOpen());
  if (id == dispid::kItemCopyInto && kind == InvokeKind::kMethod) {
    // The cast gives null both for an object of another kind and for a null object, so one test
    // covers both.
    const auto target = std::dynamic_pointer_cast<RdoNewItem>(Arg(args, 0).AsObject());
    if (target == nullptr) {
      Raise(file_->path() +
            ": an item can only be copied into a new item of a store being written");
    }
    // key_ is set only if the quick identity was asked for earlier and was not whole. A caller
    // that wants the copy to use it must ask before this call.
    target->SetSource(file_, message_, inconsistencies_before_, key_);
    return Variant();
  }
  if (id == dispid::kItemSubject && kind == InvokeKind::kPropertyGet) {
    return Variant::BStr(com::PathToUtf16(message_->subject()));
  }
  if (id == dispid::kSave && kind == InvokeKind::kMethod) {
    // Items of a read-only store never change, so there is nothing to save.
    return Variant();
  }
  if (kind == InvokeKind::kPropertyGet) {
    if (id == dispid::kItemMessageClass) {
      return Variant::BStr(com::PathToUtf16(message_->message_class()));
    }
    if (id == dispid::kItemFilterTime) {
      const auto time = pst::ItemFilterTime(*message_);
      // An item without a filter time answers an empty string, not an error.
      return Variant::BStr(time ? com::Utf8ToUtf16(pst::FileTimeToIsoText(*time)) : u"");
    }
    if (id == dispid::kItemStoredSize) {
      // Capped at the largest I4, so an item of 2 GiB or more answers 2147483647.
      const std::uint64_t size = ValueOrRaise(pst::ItemStoredSize(*message_));
      constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
      return Variant::I4(static_cast<std::int32_t>(size > kMax ? kMax : size));
    }
    if (id == dispid::kItemIdentity) {
      return Variant::BStr(HexText(ValueOrRaise(pst::ItemIdentity(*message_))));
    }
    if (id == dispid::kItemQuickIdentity) {
      const pst::QuickIdentity quick = ValueOrRaise(pst::ItemQuickIdentity(*message_));
      // A whole identity is returned as the full digest. Otherwise the caller gets only the first
      // kIdentityKeySize bytes, and the full digest is kept for the recorder that Save may use.
      if (!quick.whole) key_ = quick.digest;
      return Variant::BStr(HexText(
          quick.whole ? std::span<const std::uint8_t>(quick.digest)
                      : std::span<const std::uint8_t>(quick.digest).first(pst::kIdentityKeySize)));
    }
  }
  ThrowMemberNotFound(id, kind);
}

RdoNewItem::RdoNewItem(std::shared_ptr<StoreFile> file, pst::Nid folder, std::string message_class)
    : file_(std::move(file)), folder_(folder), message_class_(std::move(message_class)) {}

// Before the save, a second call replaces the earlier source with all its values, so the damage
// count and key always belong to the same message.
void RdoNewItem::SetSource(std::shared_ptr<StoreFile> source,
                           std::shared_ptr<const pst::Message> message,
                           std::size_t inconsistencies_before, std::optional<pst::ItemDigest> key) {
  if (saved_) Raise(file_->path() + ": the item is already saved and cannot be changed");
  source_file_ = std::move(source);
  source_ = std::move(message);
  source_inconsistencies_ = inconsistencies_before;
  source_key_ = key;
}

// Returns a text about damage met in the source, empty when there is none. saved_ is set only at
// the end, so an error leaves the item unsaved and Save can be called again; after a success,
// further calls do nothing and return empty text, so the damage is reported once.
std::u16string RdoNewItem::Save() {
  if (saved_) return {};
  std::u16string damage;
  // Without a source the item is created with its class alone; with one, message_class_ is not
  // used.
  if (source_ == nullptr) {
    ValueOrRaise(file_->AddMessage(folder_, message_class_));
  } else {
    // DoInvoke checks only the target file, and the source may have been closed since CopyInto.
    RaiseIfFailed(source_file_->CheckOpen());
    pst::IdentityRecorder recorder;
    // The key has to be in place before the copy, during which the recorder is filled.
    if (source_key_) recorder.SetKey(*source_key_);
    auto copied = file_->CopyMessage(*source_, folder_, record_identity_ ? &recorder : nullptr);
    // The code stays the copy's own: whether the source or the target failed decides what the
    // caller does next.
    RaiseIfFailed(copied.status());
    if (record_identity_) {
      // The copy is made: an identity that cannot be told is left empty for the caller to ask
      // the source item.
      if (auto identity = recorder.Identity(*source_); identity.ok()) {
        source_identity_ = HexText(*identity);
      }
    }
    // The count only grows by what was read since the message was opened: 3 before and 5 now means
    // 2 damaged blocks.
    const std::size_t met = source_file_->inconsistencies() - source_inconsistencies_;
    if (met > 0) {
      damage = com::Utf8ToUtf16(std::to_string(met)) +
               u" damaged block(s) read: their checksums do not match, so the copy holds what "
               u"could be read";
    }
    // Damage the file has noted for this message is used only when no new damage was counted, so
    // the counted text takes precedence.
    if (damage.empty()) damage = com::Utf8ToUtf16(source_file_->StagedDamage(source_->nid()));
  }
  saved_ = true;
  return damage;
}

Variant RdoNewItem::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant> args) {
  RaiseIfFailed(file_->CheckOpen());
  if (id == dispid::kSave && kind == InvokeKind::kMethod) {
    std::u16string damage = Save();
    // An empty variant means the save met no damage; a string carries the damage text, and
    // failures are raised as errors.
    return damage.empty() ? Variant() : Variant::BStr(std::move(damage));
  }
  if (id == dispid::kItemRecordIdentity && kind == InvokeKind::kPropertyPut) {
    // The identity is recorded while the copy runs, so a change after the save could have no
    // effect and is refused.
    if (saved_) Raise(file_->path() + ": the item is already saved and cannot be changed");
    record_identity_ = Arg(args, 0).AsBool();
    return Variant();
  }
  if (id == dispid::kItemIdentity && kind == InvokeKind::kPropertyGet) {
    // Empty until a save with recording switched on has copied a source and its identity could be
    // told.
    return Variant::BStr(source_identity_);
  }
  ThrowMemberNotFound(id, kind);
}

}  // namespace zorvane::rdo
