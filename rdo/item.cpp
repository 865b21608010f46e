#include "rdo/item.h"

#include <limits>

#include "com/text.h"
#include "rdo/dispids.h"
#include "rdo/error.h"

namespace zorvane::rdo {
namespace {

using com::InvokeKind;
using com::Variant;

constexpr std::u16string_view kDefaultMessageClass = u"IPM.Note";

}  // namespace

RdoItems::RdoItems(std::shared_ptr<StoreFile> file, pst::Nid folder, std::vector<pst::Nid> ids)
    : file_(std::move(file)), folder_(folder), ids_(std::move(ids)) {}

Variant RdoItems::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant> args) {
  RaiseIfFailed(file_->CheckOpen());
  if (id == dispid::kCount && kind == InvokeKind::kPropertyGet) {
    std::size_t count = ids_.size();
    if (const StoreFile::FolderRecord* record = file_->FindRecord(folder_)) {
      count = static_cast<std::size_t>(record->item_count);
    }
    constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
    return Variant::I4(static_cast<std::int32_t>(count > kMax ? kMax : count));
  }
  if (id == dispid::kItemAt && kind == InvokeKind::kMethod) {
    const std::int32_t position = Arg(args, 0).AsI4();
    if (file_->reader() == nullptr) {
      Raise(file_->path() + ": the items of a store being written cannot be read back");
    }
    if (position < 1 || static_cast<std::size_t>(position) > ids_.size()) {
      Raise(file_->path() + ": there is no item at position " + std::to_string(position));
    }
    auto message = ValueOrRaise(file_->reader()->OpenMessage(ids_[position - 1]));
    return Variant::Object(std::make_shared<RdoMessage>(
        file_, std::make_shared<const pst::Message>(std::move(message))));
  }
  if (id == dispid::kAdd && kind == InvokeKind::kMethod) {
    std::u16string message_class(kDefaultMessageClass);
    if (!args.empty() && !args[0].is_empty()) message_class = args[0].AsBStr();
    if (com::Trim(message_class).empty()) message_class = kDefaultMessageClass;
    RaiseIfFailed(file_->CheckWritable("items"));
    return Variant::Object(
        std::make_shared<RdoNewItem>(file_, folder_, com::Utf16ToUtf8(message_class)));
  }
  ThrowMemberNotFound(id, kind);
}

RdoMessage::RdoMessage(std::shared_ptr<StoreFile> file, std::shared_ptr<const pst::Message> message)
    : file_(std::move(file)), message_(std::move(message)) {}

Variant RdoMessage::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant> args) {
  RaiseIfFailed(file_->CheckOpen());
  if (id == dispid::kCopyInto && kind == InvokeKind::kMethod) {
    const auto target = std::dynamic_pointer_cast<RdoNewItem>(Arg(args, 0).AsObject());
    if (target == nullptr) {
      Raise(file_->path() +
            ": an item can only be copied into a new item of a store being written");
    }
    target->SetSource(file_, message_);
    return Variant();
  }
  if (id == dispid::kSave && kind == InvokeKind::kMethod) {
    // Items of a read-only store never change, so there is nothing to save.
    return Variant();
  }
  ThrowMemberNotFound(id, kind);
}

RdoNewItem::RdoNewItem(std::shared_ptr<StoreFile> file, pst::Nid folder, std::string message_class)
    : file_(std::move(file)), folder_(folder), message_class_(std::move(message_class)) {}

void RdoNewItem::SetSource(std::shared_ptr<StoreFile> source,
                           std::shared_ptr<const pst::Message> message) {
  if (saved_) Raise(file_->path() + ": the item is already saved and cannot be changed");
  source_file_ = std::move(source);
  source_ = std::move(message);
}

void RdoNewItem::Save() {
  if (saved_) return;
  if (source_ == nullptr) {
    ValueOrRaise(file_->AddMessage(folder_, message_class_));
  } else {
    RaiseIfFailed(source_file_->CheckOpen());
    auto copied = file_->CopyMessage(*source_, folder_);
    if (!copied.ok()) {
      std::string subject = source_->subject();
      Raise(source_file_->path() + ": the item \"" + subject +
            "\" could not be copied: " + copied.message());
    }
  }
  saved_ = true;
}

Variant RdoNewItem::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant>) {
  RaiseIfFailed(file_->CheckOpen());
  if (id == dispid::kSave && kind == InvokeKind::kMethod) {
    Save();
    return Variant();
  }
  ThrowMemberNotFound(id, kind);
}

}  // namespace zorvane::rdo
