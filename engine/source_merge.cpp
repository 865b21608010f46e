#include "engine/source_merge.h"

#include <filesystem>
#include <system_error>

#include "com/text.h"
#include "engine/folder_copy.h"
#include "engine/folder_count.h"
#include "engine/merge_job.h"

namespace zorvane::engine {

using store::DispatchHandle;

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
  // A link that leads nowhere or loops is not "missing": the library says what is wrong with it.
  std::error_code ignored;
  if (std::filesystem::symlink_status(com::Utf16ToPath(path), ignored).type() ==
      std::filesystem::file_type::not_found) {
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
  for (std::u16string& finding : job.SourceStore.DamageFound()) {
    job.AppendLog(std::u16string(kSourceDamagedText) + path + u" : " + finding, kLogRed);
    job.CurrentSource()->Damage.push_back(std::move(finding));
  }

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
  const std::u16string root_name =
      root.empty() ? job.SourceStore.GetStoreText() : store::ValueOr(root.Name(), std::u16string());
  if (root.empty()) {
    ReportFolderNotRead(job, root_name, u"the store's top folder could not be opened");
  } else {
    if (!job.ShouldLeaveSource()) CopyTopFolderItems(job, root);
    auto folders = root.Subfolders();
    auto count = folders.ok() && !folders->empty() ? folders->Count() : Result<std::int32_t>(0);
    const Status listed = !folders.ok() ? folders.status() : count.status();
    if (!listed.ok()) {
      if (listed.code() == StatusCode::kChanged || listed.code() == StatusCode::kIOError) {
        job.FailSource(listed);
      } else {
        ReportFolderNotRead(job, root_name, FailureText(listed));
      }
    }
    for (std::int32_t position = 1; count.ok() && position <= *count; ++position) {
      if (job.ShouldLeaveSource()) break;
      auto folder = folders->At(position);
      if (!folder.ok() || folder->empty()) {
        ReportFolderNotRead(
            job, root_name,
            folder.ok() ? u"a folder could not be opened" : FailureText(folder.status()));
        continue;
      }
      const std::u16string class_text =
          store::ValueOr(folder->ClassText(), std::u16string(kUnreadableClassText));
      const std::u16string name = store::ValueOr(folder->Name(), std::u16string());
      MergeFolder(job, *folder, name, class_text);
    }
  }
  // What this source gave is committed before its counts stand in the report.
  job.CommitTarget();
  job.CurrentSource()->Folders = job.FoldersDone;
}

}  // namespace zorvane::engine
