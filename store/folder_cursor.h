// CFolderCursor: the target folder that items are being copied into, and its item collection.
//
// Target folder resolution moves the cursor; CopyItemToTarget then adds copies of source items
// to the folder it holds. The item collection is fetched on the first copy and dropped whenever
// the folder changes, so a folder's collection is fetched once for all its items. A cursor
// belongs to one CStoreSession and is used on the thread that opened that session.
#pragma once

#include "store/dispatch_handle.h"

namespace zorvane::store {

class CFolderCursor {
 public:
  CFolderCursor() = default;
  CFolderCursor(const CFolderCursor&) = delete;
  CFolderCursor& operator=(const CFolderCursor&) = delete;

  const DispatchHandle& current_folder() const { return current_folder_; }
  const DispatchHandle& item_collection() const { return item_collection_; }

  // Holds `folder` as the current folder and drops the item collection of the previous one.
  void SetCurrentFolder(DispatchHandle folder);
  // Releases the folder and its item collection.
  void Clear();

  // Adds a new item to the current folder, copies `source_item` into it and saves it. True when
  // the copy was saved; false when there is no current folder or any step fails.
  bool CopyItemToTarget(const DispatchHandle& source_item) { return CopyItem(source_item).ok(); }
  // The same, telling why a copy failed (with the library's code) or, for a copy made, what
  // damage was read in its source (empty when none). With `identity`, the copy also digests its
  // source on the way and leaves the source's identity there (empty when the library could not
  // tell it).
  Result<std::u16string> CopyItem(const DispatchHandle& source_item,
                                  std::u16string* identity = nullptr);

 private:
  DispatchHandle current_folder_;
  DispatchHandle item_collection_;
};

}  // namespace zorvane::store
