/*
 * Turns a tagged folder path into a folder of the open store, creating whatever part of it is
 * missing. CStoreSession::ResolveTargetFolder hands the root's subfolder collection to
 * WalkFolderPath, which takes one name per level, enters or creates that folder and goes on with
 * the collection it gets back. The folder reached travels through the cursor, not a return value.
 * Library calls run inside Guard, so a failed step shows itself as an empty cursor or an empty
 * collection.
 */
#include "store/target_folder.h"

#include "com/text.h"
#include "store/dispids.h"
#include "store/folder_kinds.h"
#include "store/store_session.h"

namespace zorvane::store {
namespace {

constexpr std::u16string_view kFolderMissingText = u"Folder was rename or deleted";

// Cuts the text before the first tag off `path` and returns it; empty when no tag is left.
std::u16string TakeLeadingEntry(std::u16string& path, std::u16string_view tag, bool* found) {
  // With "A", tag, "B", tag in `path` this returns "A" and leaves "B", tag. `found` tells a
  // missing tag from an empty entry, since both return empty text.
  const std::size_t at = com::Find(path, tag);
  *found = at != std::u16string::npos;
  if (!*found) return {};
  std::u16string entry = path.substr(0, at);
  path.erase(0, at + tag.size());
  return entry;
}

}  // namespace

bool CStoreSession::ResolveTargetFolder(std::u16string folder_path, std::u16string class_path,
                                        std::u16string& error_text) {
  if (folder_path.empty()) return false;
  ResolveRootFolder(error_text);
  if (root_folder_.empty()) return false;

  // The store's own name alone stands for its root, so nothing is walked or created.
  if (folder_path == store_text_ + std::u16string(kPathTag)) {
    cursor_.SetCurrentFolder(root_folder_);
    return true;
  }

  // Cleared before the walk, because a folder left from an earlier call would pass the check at
  // the end as a success.
  cursor_.Clear();
  DispatchHandle collection;
  Guard([&] { collection = root_folder_.GetObject(dispid::kFolderSubfolders); });
  if (!collection.empty()) {
    WalkFolderPath(cursor_, std::move(folder_path), std::move(class_path), kPathTag, collection);
    collection.Release();
  }

  if (cursor_.current_folder().empty()) {
    error_text = std::u16string(kFolderMissingText);
    return false;
  }
  return true;
}

void WalkFolderPath(CFolderCursor& cursor, std::u16string folder_path, std::u16string class_path,
                    std::u16string_view tag, DispatchHandle collection) {
  // Counted once, before the loop cuts the path down; text after the last tag is no level and is
  // ignored.
  const std::size_t levels = com::CountOccurrences(folder_path, tag);
  for (std::size_t level = 0; level < levels; ++level) {
    bool found = false;
    const std::u16string name = TakeLeadingEntry(folder_path, tag, &found);
    if (name.empty()) break;

    std::u16string class_text(kDefaultClassText);
    // One class entry is used up per level even when the folder already exists, or the classes of
    // the levels below would shift up by one. Once the class path has run out, the default stays.
    if (com::Find(class_path, tag) != std::u16string::npos) {
      class_text = TakeLeadingEntry(class_path, tag, &found);
    }

    if (HasSubfolder(name, collection)) {
      collection = EnterSubfolder(cursor, name, collection);
    } else {
      if (class_text.empty()) class_text = kDefaultClassText;
      collection =
          CreateSubfolder(name, cursor, std::move(collection), ContainerClassFor(class_text));
    }
  }
  collection.Release();
}

bool HasSubfolder(const std::u16string& name, const DispatchHandle& collection) {
  std::u16string needle = com::Trim(name).empty() ? u"SCUnknown" : name;
  needle = com::ToLowerAscii(com::TrimLeft(needle));
  if (collection.empty()) return false;

  std::int32_t count = 0;
  if (!Guard([&] { count = collection.GetI4(dispid::kCollectionCount); }) || count <= 0) {
    return false;
  }
  for (std::int32_t position = 1; position <= count; ++position) {
    // Starts empty on each turn, so a folder whose name can't be read does not match: the needle
    // is never empty.
    std::u16string folder_name;
    Guard([&] {
      const com::Variant args[] = {com::Variant::I4(position)};
      DispatchHandle folder = collection.CallObject(dispid::kCollectionItemAt, args);
      folder_name = folder.GetText(dispid::kFolderName);
    });
    if (com::ToLowerAscii(com::Trim(folder_name)) == needle) return true;
  }
  return false;
}

DispatchHandle EnterSubfolder(CFolderCursor& cursor, const std::u16string& name,
                              const DispatchHandle& collection) {
  // Both sides are trimmed, as HasSubfolder trims them: the folder it found must be the one
  // entered, or every item meant for it would be lost.
  std::u16string needle = com::Trim(name);
  if (needle.empty()) needle = u"Unknown";
  if (collection.empty()) return {};

  cursor.Clear();
  DispatchHandle folder;
  bool ok = Guard([&] { folder = collection.CallObject(dispid::kFoldersFirst); });
  while (ok && !folder.empty()) {
    cursor.SetCurrentFolder(folder);
    std::u16string folder_name;
    Guard([&] { folder_name = folder.GetText(dispid::kFolderName); });
    if (com::EqualsFolded(com::Trim(folder_name), needle)) {
      DispatchHandle subfolders;
      if (Guard([&] { subfolders = folder.GetObject(dispid::kFolderSubfolders); })) {
        return subfolders;
      }
      break;
    }
    ok = Guard([&] { folder = collection.CallObject(dispid::kFoldersNext); });
  }
  // Reached when no name matched or the match gave no subfolder collection; the loop has left the
  // last folder tried in the cursor.
  cursor.Clear();
  return {};
}

DispatchHandle CreateSubfolder(const std::u16string& name, CFolderCursor& cursor,
                               DispatchHandle collection, const std::u16string& container_class) {
  const std::u16string folder_name = com::Trim(name).empty() ? u"Unknown" : com::TrimLeft(name);
  if (collection.empty()) return {};

  // If the add below fails, the cursor stays empty and so does the returned collection. Deeper
  // levels then change neither, and ResolveTargetFolder returns false.
  cursor.Clear();
  DispatchHandle folder;
  Guard([&] {
    const com::Variant args[] = {com::Variant::BStr(folder_name),
                                 com::Variant::BStr(container_class)};
    folder = collection.CallObject(dispid::kFoldersAdd, args);
  });
  if (!folder.empty()) {
    cursor.SetCurrentFolder(folder);
    Guard([&] { folder.Call(dispid::kSave); });
  }
  collection.Release();

  DispatchHandle subfolders;
  if (!folder.empty()) Guard([&] { subfolders = folder.GetObject(dispid::kFolderSubfolders); });
  return subfolders;
}

}  // namespace zorvane::store
