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

bool CFolderCursor::CopyItemToTarget(const DispatchHandle& source_item) {
  if (source_item.empty() || current_folder_.empty()) return false;
  if (item_collection_.empty()) {
    Guard([&] { item_collection_ = current_folder_.GetObject(dispid::kFolderItems); });
    if (item_collection_.empty()) return false;
  }

  // Every copy starts as a plain note; copying the source into it brings over its real class.
  DispatchHandle new_item;
  const com::Variant add_args[] = {com::Variant::BStr(std::u16string(kDefaultClassText))};
  if (!Guard([&] { new_item = item_collection_.CallObject(dispid::kItemsAdd, add_args); }) ||
      new_item.empty()) {
    return false;
  }
  const com::Variant copy_args[] = {com::Variant::Object(new_item.object())};
  if (!Guard([&] { source_item.Call(dispid::kItemCopyInto, copy_args); })) {
    new_item.Release();
    return false;
  }
  // An item that was not saved is not in the target: reporting it as copied would hide its loss.
  const bool saved = Guard([&] { new_item.Call(dispid::kSave); });
  new_item.Release();
  return saved;
}

}  // namespace zorvane::store
