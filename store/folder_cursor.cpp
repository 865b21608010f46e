#include "store/folder_cursor.h"

#include "store/dispids.h"
#include "store/folder_kinds.h"

namespace zorvane::store {

void CFolderCursor::SetCurrentFolder(DispatchHandle folder) {
  item_collection_.Release();
  current_folder_ = std::move(folder);
}

void CFolderCursor::Clear() {
  item_collection_.Release();
  current_folder_.Release();
}

Result<std::u16string> CFolderCursor::CopyItem(const DispatchHandle& source_item,
                                               std::u16string* identity) {
  if (source_item.empty()) return Status::NotFound("there is no item to copy");
  if (current_folder_.empty()) return Status::NotFound("there is no target folder");
  if (item_collection_.empty()) {
    auto items = current_folder_.Items();
    if (!items.ok()) return items.status();
    if (items->empty()) return Status::NotFound("the target folder has no item collection");
    item_collection_ = std::move(*items);
  }

  // Every copy starts as a plain note; copying the source into it brings over its real class.
  DispatchHandle new_item;
  const com::Variant add_args[] = {com::Variant::BStr(std::u16string(kDefaultClassText))};
  if (Status s = Try([&] { new_item = item_collection_.CallObject(dispid::kItemsAdd, add_args); });
      !s.ok()) {
    return s;
  }
  if (new_item.empty()) return Status::Error("the target folder gave no new item");
  if (identity != nullptr) {
    identity->clear();
    // A library that cannot digest on the way leaves the identity empty.
    if (!Try([&] { new_item.Put(dispid::kItemRecordIdentity, com::Variant::Bool(true)); }).ok()) {
      identity = nullptr;
    }
  }
  const com::Variant copy_args[] = {com::Variant::Object(new_item.object())};
  if (Status s = Try([&] { source_item.Call(dispid::kItemCopyInto, copy_args); }); !s.ok()) {
    return s;
  }
  // An item that was not saved is not in the target: reporting it as copied would hide its loss.
  auto saved = new_item.Save();
  if (saved.ok() && identity != nullptr) *identity = ValueOr(new_item.Identity(), std::u16string());
  return saved;
}

}  // namespace zorvane::store
