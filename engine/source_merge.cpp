#include "engine/source_merge.h"

#include <algorithm>
#include <unordered_set>

#include "com/text.h"
#include "engine/folder_copy.h"
#include "engine/folder_count.h"
#include "engine/item_selection.h"
#include "engine/merge_job.h"
#include "store/target_folder.h"

namespace zorvane::engine {

using store::DispatchHandle;

namespace {

// What the folder walk of a source visits: its items and folders, as the merge would see them.
struct Tally {
  std::int64_t items = 0;
  std::int32_t folders = 0;
};

// The folders a contacts merge visits: those whose class names a contacts folder.
bool IsContactsFolder(const DispatchHandle& folder) {
  std::u16string folded =
      com::ToUpperAscii(store::ValueOr(folder.ClassText(), std::u16string(kUnreadableClassText)));
  folded = com::ReplaceAll(com::ReplaceAll(folded, u"IPM.", u""), u"IPF.", u"");
  return com::Find(folded, u"CONTACT") != std::u16string::npos;
}

std::int32_t ItemCount(const DispatchHandle& folder) {
  auto items = folder.Items();
  if (!items.ok() || items->empty()) return 0;
  return store::ValueOr(items->Count(), std::int32_t{0});
}

// Counts what the walk visits from `folder` down (its path `folder_path`), leaving out what the
// merge leaves out (excluded folders, and other than contacts folders in a contacts merge).
// Listings that fail are passed over: this only counts.
void TallyFolder(const MergeJob& job, const DispatchHandle& folder,
                 const std::u16string& folder_path, int depth, Tally& tally) {
  constexpr int kDeepest = 1000;
  if (folder.empty() || depth > kDeepest) return;
  if (job.Mode() == MergeModeContacts && !IsContactsFolder(folder)) return;
  if (job.Options != nullptr && IsFolderExcluded(*job.Options, folder_path, store::kPathTag)) {
    return;
  }
  ++tally.folders;
  tally.items += ItemCount(folder);
  auto subfolders = folder.Subfolders();
  if (!subfolders.ok() || subfolders->empty()) return;
  const std::int32_t count = store::ValueOr(subfolders->Count(), std::int32_t{0});
  for (std::int32_t position = 1; position <= count; ++position) {
    auto subfolder = subfolders->At(position);
    if (!subfolder.ok() || subfolder->empty()) continue;
    const std::u16string name = store::ValueOr(subfolder->Name(), std::u16string());
    TallyFolder(job, *subfolder, folder_path + std::u16string(store::kPathTag) + name, depth + 1,
                tally);
  }
}

// When the run ends before it has walked the whole source (stopped, or the target failed), counts
// what it did not reach: everything the walk visits, less what the report already counts. Items
// not reached because the target failed are not copied too.
void CountNotReached(MergeJob& job, const DispatchHandle& root) {
  const std::u16string reason = job.EndingReason();
  SourceReport* source = job.CurrentSource();
  if (reason.empty() || source == nullptr || root.empty()) return;
  Tally tally;
  if (job.Mode() != MergeModeContacts || IsContactsFolder(root)) tally.items += ItemCount(root);
  auto folders = root.Subfolders();
  const std::int32_t count =
      folders.ok() && !folders->empty() ? store::ValueOr(folders->Count(), std::int32_t{0}) : 0;
  for (std::int32_t position = 1; position <= count; ++position) {
    auto folder = folders->At(position);
    if (!folder.ok() || folder->empty()) continue;
    TallyFolder(job, *folder, store::ValueOr(folder->Name(), std::u16string()), 0, tally);
  }
  const std::int64_t counted = (job.dry_run() ? source->ItemsToCopy : source->ItemsCopied) +
                               source->ItemsNotCopied + source->ItemsFiltered +
                               source->DuplicatesSkipped;
  const std::int64_t items = std::max<std::int64_t>(0, tally.items - counted);
  const std::int32_t folders_left = std::max<std::int32_t>(0, tally.folders - job.FoldersDone);
  if (items == 0 && folders_left == 0) return;
  source->NotReached = reason;
  source->ItemsNotReached = items;
  source->FoldersNotReached = folders_left;
  // A stop is the user's own doing and its log stays as it was; a failure names what it cost.
  if (!job.target_failed()) return;
  source->ItemsNotCopied += items;
  job.AppendLog(u"Not Reached : " + com::Utf8ToUtf16(std::to_string(items)) + u" items in " +
                    com::Utf8ToUtf16(std::to_string(folders_left)) + u" folders of " +
                    source->Path + u" : " + reason,
                kLogRed);
}

// What two join names are compared by: trimmed, A to Z folded.
std::u16string JoinNameKey(const std::u16string& name) {
  return com::ToLowerAscii(com::Trim(name));
}

}  // namespace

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
  const std::u16string needle = JoinNameKey(name);
  return std::any_of(job.UsedJoinNames.begin(), job.UsedJoinNames.end(),
                     [&](const std::u16string& entry) { return JoinNameKey(entry) == needle; });
}

std::u16string MakeUniqueJoinName(MergeJob& job, std::u16string name) {
  name = com::Trim(name);
  std::u16string candidate = name;
  if (!job.UsedJoinNames.empty()) {
    // The names taken, looked at once: many sources of one name try as many numbers each.
    std::unordered_set<std::u16string> used;
    for (const std::u16string& entry : job.UsedJoinNames) used.insert(JoinNameKey(entry));
    for (std::int64_t number = 1; used.contains(JoinNameKey(candidate)); ++number) {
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
  if (!job.Files().NameTaken(com::Utf16ToPath(path))) {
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
  CountNotReached(job, root);
}

}  // namespace zorvane::engine
