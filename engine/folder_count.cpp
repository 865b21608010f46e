/*
 * Walks a source's folder tree by recursion from the resolved root, summing subfolder counts in
 * the session; a root with two subfolders, one of them holding three more, adds 2 and then 3, and
 * the root itself is not counted.
 */
#include "engine/folder_count.h"

namespace zorvane::engine {

using store::DispatchHandle;

void CountSourceFolders(store::CStoreSession& session) {
  std::u16string scratch;
  session.ResolveRootFolder(scratch);
  const DispatchHandle root = session.GetRootFolder();
  if (root.empty() || session.GetStoreText().empty()) return;
  CountSubfolders(session, root);
}

void CountSubfolders(store::CStoreSession& session, const DispatchHandle& folder) {
  if (folder.empty()) return;
  auto subfolders = folder.Subfolders();
  if (!subfolders.ok() || subfolders->empty()) return;

  const std::int32_t count = store::ValueOr(subfolders->Count(), 0);
  session.AddToFolderTotal(count);
  // Positions start at 1, and an unreadable count became 0, so the loop is skipped.
  for (std::int32_t position = 1; position <= count; ++position) {
    auto subfolder = subfolders->At(position);
    if (!subfolder.ok() || subfolder->empty()) continue;
    CountSubfolders(session, *subfolder);
  }
}

}  // namespace zorvane::engine
