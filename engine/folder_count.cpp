#include "engine/folder_count.h"

#include "store/dispids.h"

namespace zorvane::engine {

using store::DispatchHandle;
using store::Guard;
namespace dispid = store::dispid;

void CountSourceFolders(store::CStoreSession& session) {
  std::u16string scratch;
  session.ResolveRootFolder(scratch);
  const DispatchHandle root = session.GetRootFolder();
  if (root.empty() || session.GetStoreText().empty()) return;
  CountSubfolders(session, root);
}

void CountSubfolders(store::CStoreSession& session, const DispatchHandle& folder) {
  if (folder.empty()) return;
  DispatchHandle subfolders;
  if (!Guard([&] { subfolders = folder.GetObject(dispid::kFolderSubfolders); })) return;
  if (subfolders.empty()) return;

  std::int32_t count = 0;
  if (!Guard([&] { count = subfolders.GetI4(dispid::kCollectionCount); })) count = 0;
  session.AddToFolderTotal(count);
  for (std::int32_t position = 1; position <= count; ++position) {
    DispatchHandle subfolder;
    Guard([&] {
      const com::Variant args[] = {com::Variant::I4(position)};
      subfolder = subfolders.CallObject(dispid::kCollectionItemAt, args);
    });
    if (subfolder.empty()) continue;
    CountSubfolders(session, subfolder);
  }
}

}  // namespace zorvane::engine
