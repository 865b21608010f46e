#include "engine/source_merge.h"

#include "com/text.h"
#include "engine/folder_copy.h"
#include "engine/folder_count.h"
#include "engine/merge_job.h"
#include "platform/files.h"
#include "store/dispids.h"

namespace zorvane::engine {

using store::DispatchHandle;
using store::Guard;
namespace dispid = store::dispid;

std::u16string JoinNameFromPath(const std::u16string& path) {
  std::u16string name = path;
  const std::size_t slash = name.rfind(u'/');
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && dot != 0) name.resize(dot);
  name = com::Trim(name);
  return name.empty() ? std::u16string(u"Unknown") : name;
}

bool IsJoinNameUsed(const MergeJob& job, const std::u16string& name) {
  const std::u16string needle = com::ToLowerAscii(com::Trim(name));
  bool used = false;
  for (const std::u16string& entry : job.UsedJoinNames) {
    if (com::ToLowerAscii(com::Trim(entry)) == needle) used = true;
  }
  return used;
}

std::u16string MakeUniqueJoinName(MergeJob& job, std::u16string name) {
  name = com::Trim(name);
  std::u16string candidate = name;
  if (!job.UsedJoinNames.empty()) {
    for (std::int64_t number = 1; IsJoinNameUsed(job, candidate); ++number) {
      candidate = name + u"(" + com::Utf8ToUtf16(std::to_string(number)) + u")";
    }
  }
  job.JoinFolderName = candidate;
  job.UsedJoinNames.push_back(candidate);
  return candidate;
}

void MergeSourcePst(MergeJob& job, std::u16string path) {
  std::u16string error;
  job.Display().SetFolderBar(0);
  job.SourceStore.CloseStore();
  job.MutableReport().Sources.emplace_back().Path = path;

  // Opening creates a missing file, and a source must never be written: a path where nothing
  // exists is refused before the library sees it.
  bool opened = false;
  if (!platform::PathExists(com::Utf16ToUtf8(path))) {
    error = kSourceMissingText;
  } else {
    opened = job.SourceStore.OpenStore(path, u"", u"", error, job.OwnerWindow);
  }
  if (!opened) {
    if (error.empty()) error = kCannotOpenText;
    job.CurrentSource()->OpenError = error;
    job.AppendLog(error, kLogRed);
    return;
  }
  job.CurrentSource()->Opened = true;

  if (job.Mode() == MergeModeJoin) {
    std::u16string store_name = job.SourceStore.GetStoreText();
    // A store without a name would give its folders no top folder of their own.
    if (com::Trim(store_name).empty()) store_name = JoinNameFromPath(path);
    job.CurrentSource()->JoinFolderName = MakeUniqueJoinName(job, store_name);
  }

  job.FoldersDone = 0;
  job.FolderTotal = 0;
  if (job.SourceStore.folder_total() == 0) CountSourceFolders(job.SourceStore);
  job.FolderTotal = job.SourceStore.folder_total();

  DispatchHandle root = job.SourceStore.GetRootFolder();
  DispatchHandle folders;
  bool listed = !root.empty();
  if (!root.empty()) listed = Guard([&] { folders = root.GetObject(dispid::kFolderSubfolders); });
  std::int32_t count = 0;
  if (!folders.empty()) {
    listed = Guard([&] { count = folders.GetI4(dispid::kCollectionCount); }) && listed;
  }

  if (!job.stop_requested()) CopyTopFolderItems(job, root);
  for (std::int32_t position = 1; position <= count; ++position) {
    if (job.stop_requested()) break;
    DispatchHandle folder;
    Guard([&] {
      const com::Variant args[] = {com::Variant::I4(position)};
      folder = folders.CallObject(dispid::kCollectionItemAt, args);
    });
    if (folder.empty()) listed = false;
    std::u16string name;
    std::u16string class_text(kUnreadableClassText);
    if (!folder.empty()) {
      Guard([&] { class_text = folder.GetText(dispid::kFolderClass); });
      Guard([&] { name = folder.GetText(dispid::kFolderName); });
    }
    MergeFolder(job, folder, name, class_text);
    folder.Release();
  }
  folders.Release();
  root.Release();
  if (!listed) ReportFolderNotRead(job, path);
  job.CurrentSource()->Folders = job.FoldersDone;
}

}  // namespace zorvane::engine
