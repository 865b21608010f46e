#include "engine/folder_copy.h"

#include <limits>

#include "com/text.h"
#include "engine/merge_job.h"
#include "store/dispids.h"
#include "store/target_folder.h"

namespace zorvane::engine {

using store::DispatchHandle;
using store::Guard;
using store::kPathTag;
namespace dispid = store::dispid;

namespace {

std::u16string Decimal(std::int64_t value) { return com::Utf8ToUtf16(std::to_string(value)); }

// Passes only folders whose class names a contacts folder, in either form.
bool IsContactsFolder(const DispatchHandle& folder) {
  std::u16string class_text(kUnreadableClassText);
  Guard([&] { class_text = folder.GetText(dispid::kFolderClass); });
  std::u16string folded = com::ToUpperAscii(class_text);
  folded = com::ReplaceAll(com::ReplaceAll(folded, u"IPM.", u""), u"IPF.", u"");
  return com::Find(folded, u"CONTACT") != std::u16string::npos;
}

std::int32_t FolderBarPosition(std::int32_t done, std::int32_t total) {
  if (done == 0 || total == 0) return 0;
  const std::int64_t position = std::int64_t{done} * 100 / total;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(position > kMax ? kMax : position < kMin ? kMin : position);
}

std::u16string Extend(const std::u16string& path, const std::u16string& entry) {
  return path.empty() ? entry : path + std::u16string(kPathTag) + entry;
}

}  // namespace

std::u16string FormatItemCount(std::int32_t done, std::int32_t total) {
  const std::u16string text = u"Process \"<<P_COUNT>>\" Items From \"<<T_COUNT>>\"";
  return com::ReplaceAll(com::ReplaceAll(text, u"<<P_COUNT>>", Decimal(done)), u"<<T_COUNT>>",
                         Decimal(total));
}

void ReportFolderNotRead(MergeJob& job, const std::u16string& where) {
  if (SourceReport* source = job.CurrentSource()) ++source->FoldersNotRead;
  job.AppendLog(u"Folder Not Read : " + where, kLogRed);
}

std::u16string DisplayPath(const std::u16string& folder_path) {
  return com::ReplaceAll(folder_path, kPathTag, u"\\");
}

void MergeFolder(MergeJob& job, const DispatchHandle& folder, std::u16string folder_path,
                 std::u16string class_path) {
  if (folder.empty()) return;
  if (job.Mode() == MergeModeContacts && !IsContactsFolder(folder)) return;

  const std::u16string display_path = DisplayPath(folder_path);
  job.AppendLog(u"\rProcess Start Folder : " + display_path, kLogBlack);
  CopyFolderItems(job, folder, folder_path, class_path);
  job.Display().SetFolderBar(FolderBarPosition(job.FoldersDone, job.FolderTotal));
  job.AppendLog(u"Process End Folder : " + display_path, kLogBlack);

  // A listing that fails is reported: silently skipping it would lose what is below.
  DispatchHandle subfolders;
  bool listed = Guard([&] { subfolders = folder.GetObject(dispid::kFolderSubfolders); });
  std::int32_t count = 0;
  if (!subfolders.empty()) {
    listed = Guard([&] { count = subfolders.GetI4(dispid::kCollectionCount); }) && listed;
  }

  for (std::int32_t position = 1; position <= count; ++position) {
    if (job.stop_requested()) break;
    DispatchHandle subfolder;
    Guard([&] {
      const com::Variant args[] = {com::Variant::I4(position)};
      subfolder = subfolders.CallObject(dispid::kCollectionItemAt, args);
    });
    if (subfolder.empty()) listed = false;
    std::u16string name;
    std::u16string class_text(kUnreadableClassText);
    if (!subfolder.empty()) {
      Guard([&] { class_text = subfolder.GetText(dispid::kFolderClass); });
      Guard([&] { name = subfolder.GetText(dispid::kFolderName); });
    }
    MergeFolder(job, subfolder, Extend(folder_path, name), Extend(class_path, class_text));
    subfolder.Release();
  }
  subfolders.Release();
  if (!listed) ReportFolderNotRead(job, display_path);
}

namespace {

// Copies every item of `items` (`count` of them) into the target cursor's folder, one by one,
// counting what could not be copied. Without a resolved target nothing is copied: the cursor
// may still hold the folder of an earlier resolution, and the items must not land there.
void CopyItems(MergeJob& job, const DispatchHandle& items, std::int32_t count, bool resolved,
               bool listed, const std::u16string& display_path) {
  job.Display().SetItemCountLabel(FormatItemCount(0, count));
  std::int64_t not_copied = 0;
  SourceReport* source = job.CurrentSource();
  for (std::int32_t position = 1; position <= count; ++position) {
    if (job.stop_requested()) break;
    bool copied = false;
    if (resolved) {
      DispatchHandle item;
      Guard([&] {
        const com::Variant args[] = {com::Variant::I4(position)};
        item = items.CallObject(dispid::kCollectionItemAt, args);
      });
      if (!item.empty()) copied = job.TargetStore.cursor().CopyItemToTarget(item);
      item.Release();
    }
    if (copied) {
      if (source != nullptr) ++source->ItemsCopied;
    } else {
      ++not_copied;
    }
    job.Display().SetItemCountLabel(FormatItemCount(position, count));
  }

  if (!listed) ReportFolderNotRead(job, display_path);
  if (not_copied > 0) {
    if (source != nullptr) source->ItemsNotCopied += not_copied;
    job.AppendLog(u"Items Not Copied : " + Decimal(not_copied) + u" of " + Decimal(count), kLogRed);
  }
}

// The item collection of a folder and its count; `listed` is false when either failed.
std::int32_t ListItems(const DispatchHandle& folder, DispatchHandle& items, bool& listed) {
  listed = Guard([&] { items = folder.GetObject(dispid::kFolderItems); });
  std::int32_t count = 0;
  if (!items.empty()) {
    listed = Guard([&] { count = items.GetI4(dispid::kCollectionCount); }) && listed;
  }
  return count;
}

}  // namespace

int CopyFolderItems(MergeJob& job, const DispatchHandle& folder, std::u16string folder_path,
                    std::u16string class_path) {
  if (job.FoldersDone < std::numeric_limits<std::int32_t>::max()) ++job.FoldersDone;
  if (folder.empty()) return 0;
  const std::u16string display_path = DisplayPath(folder_path);
  job.Display().SetFolderLabel(display_path);

  if (job.Mode() == MergeModeJoin && !job.JoinFolderName.empty()) {
    folder_path = job.JoinFolderName + std::u16string(kPathTag) + folder_path;
    class_path = std::u16string(kUnreadableClassText) + std::u16string(kPathTag) + class_path;
  }
  std::u16string error;
  const bool resolved = job.TargetStore.ResolveTargetFolder(
      folder_path + std::u16string(kPathTag), class_path + std::u16string(kPathTag), error);

  DispatchHandle items;
  bool listed = false;
  const std::int32_t count = ListItems(folder, items, listed);
  CopyItems(job, items, count, resolved, listed, display_path);
  items.Release();
  return 0;
}

void CopyTopFolderItems(MergeJob& job, const DispatchHandle& top) {
  if (top.empty()) return;
  if (job.Mode() == MergeModeContacts && !IsContactsFolder(top)) return;
  DispatchHandle items;
  bool listed = false;
  const std::int32_t count = ListItems(top, items, listed);
  std::u16string name;
  Guard([&] { name = top.GetText(dispid::kFolderName); });
  // The usual top folder holds nothing: then the run and its log are as they always were.
  if (count == 0) {
    if (!listed) ReportFolderNotRead(job, name);
    return;
  }

  job.AppendLog(u"\rProcess Start Folder : " + name, kLogBlack);
  job.Display().SetFolderLabel(name);
  // Join mode: into the source's own top folder of the target; otherwise into the target's top.
  std::u16string error;
  const std::u16string tag(kPathTag);
  const bool resolved =
      job.Mode() == MergeModeJoin && !job.JoinFolderName.empty()
          ? job.TargetStore.ResolveTargetFolder(job.JoinFolderName + tag,
                                                std::u16string(kUnreadableClassText) + tag, error)
          : job.TargetStore.ResolveTargetFolder(job.TargetStore.GetStoreText() + tag,
                                                std::u16string(kUnreadableClassText) + tag, error);
  CopyItems(job, items, count, resolved, listed, name);
  items.Release();
  job.AppendLog(u"Process End Folder : " + name, kLogBlack);
}

}  // namespace zorvane::engine
