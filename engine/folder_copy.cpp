#include "engine/folder_copy.h"

#include <algorithm>
#include <limits>

#include "com/text.h"
#include "engine/item_selection.h"
#include "engine/merge_job.h"
#include "store/target_folder.h"

namespace zorvane::engine {

using store::DispatchHandle;
using store::kPathTag;

namespace {

// Items named one by one in the log per folder; the report names them all.
constexpr std::size_t kItemsNamedInLog = 20;

std::u16string Decimal(std::int64_t value) { return com::Utf8ToUtf16(std::to_string(value)); }

// Passes only folders whose class names a contacts folder, in either form.
bool IsContactsFolder(const DispatchHandle& folder) {
  const std::u16string class_text =
      store::ValueOr(folder.ClassText(), std::u16string(kUnreadableClassText));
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

// A failure to read the source that says the file itself can no longer be trusted (it changed
// under us, or the disk failed): the rest of that source is not read.
bool EndsTheSource(const Status& status) {
  return status.code() == StatusCode::kChanged || status.code() == StatusCode::kIOError;
}

// Handles a failure to list part of the source: ends the source, or reports the folder.
void ListingFailed(MergeJob& job, const std::u16string& where, const Status& status) {
  if (EndsTheSource(status)) {
    job.FailSource(status);
  } else {
    ReportFolderNotRead(job, where, FailureText(status));
  }
}

}  // namespace

std::u16string FailureText(const Status& status) {
  std::u16string text = store::StatusText(status);
  return text.empty() ? std::u16string(u"the store library gave no reason") : text;
}

std::u16string FormatItemCount(std::int32_t done, std::int32_t total) {
  const std::u16string text = u"Process \"<<P_COUNT>>\" Items From \"<<T_COUNT>>\"";
  return com::ReplaceAll(com::ReplaceAll(text, u"<<P_COUNT>>", Decimal(done)), u"<<T_COUNT>>",
                         Decimal(total));
}

void ReportFolderNotRead(MergeJob& job, const std::u16string& where, const std::u16string& why) {
  if (SourceReport* source = job.CurrentSource()) {
    ++source->FoldersNotRead;
    source->NotRead.push_back({where, {}, why});
  }
  job.AppendLog(u"Folder Not Read : " + where + u" : " + why, kLogRed);
}

std::u16string DisplayPath(const MergeJob& job, const std::u16string& folder_path) {
  return com::ReplaceAll(folder_path, kPathTag,
                         job.Options != nullptr ? job.Options->FolderSeparator : u"\\");
}

void MergeFolder(MergeJob& job, const DispatchHandle& folder, std::u16string folder_path,
                 std::u16string class_path) {
  if (folder.empty()) return;
  if (job.Mode() == MergeModeContacts && !IsContactsFolder(folder)) return;

  const std::u16string display_path = DisplayPath(job, folder_path);
  if (job.Options != nullptr && IsFolderExcluded(*job.Options, folder_path, kPathTag)) {
    job.AppendLog(u"Folder Excluded : " + display_path, kLogBlack);
    if (SourceReport* source = job.CurrentSource()) ++source->FoldersExcluded;
    return;
  }
  job.AppendLog(u"\rProcess Start Folder : " + display_path, kLogBlack);
  CopyFolderItems(job, folder, folder_path, class_path);
  job.Display().SetFolderBar(FolderBarPosition(job.FoldersDone, job.FolderTotal));
  job.AppendLog(u"Process End Folder : " + display_path, kLogBlack);
  if (job.ShouldLeaveSource()) return;

  // A listing that fails is reported: silently skipping it would lose what is below.
  auto subfolders = folder.Subfolders();
  if (!subfolders.ok()) return ListingFailed(job, display_path, subfolders.status());
  if (subfolders->empty()) return;
  auto count = subfolders->Count();
  if (!count.ok()) return ListingFailed(job, display_path, count.status());

  for (std::int32_t position = 1; position <= *count; ++position) {
    if (job.ShouldLeaveSource()) break;
    auto subfolder = subfolders->At(position);
    if (!subfolder.ok() || subfolder->empty()) {
      ListingFailed(job, display_path,
                    subfolder.ok() ? Status::NotFound("a subfolder could not be opened")
                                   : subfolder.status());
      continue;
    }
    const std::u16string class_text =
        store::ValueOr(subfolder->ClassText(), std::u16string(kUnreadableClassText));
    const std::u16string name = store::ValueOr(subfolder->Name(), std::u16string());
    MergeFolder(job, *subfolder, Extend(folder_path, name), Extend(class_path, class_text));
  }
}

namespace {

// What a folder's copy found wrong, and what it left out on request, kept until the folder's end
// so the log names it in one place.
struct FolderProblems {
  std::int64_t not_copied = 0;
  std::vector<MergeProblem> named;
  std::int64_t filtered = 0;
  std::int64_t duplicates = 0;
  // Items whose key their target folder already held, copied all the same as their contents
  // differ; the first ones named in the log.
  std::int64_t similar = 0;
  std::vector<std::u16string> similar_named;
  std::int64_t to_copy = 0;  // a dry run's
  std::uint64_t bytes_to_copy = 0;
};

// Where a folder's items go: the tagged folder and class paths its target was resolved from.
struct TargetPlace {
  std::u16string folder_path;
  std::u16string class_path;
};

Status Resolve(MergeJob& job, const std::u16string& folder_path, const std::u16string& class_path);

void NotCopied(FolderProblems& problems, const std::u16string& folder, std::u16string subject,
               std::u16string cause) {
  ++problems.not_copied;
  problems.named.push_back({folder, std::move(subject), std::move(cause)});
}

void NoteSimilar(FolderProblems& problems, const std::u16string& subject) {
  if (problems.similar_named.size() < kItemsNamedInLog) problems.similar_named.push_back(subject);
  ++problems.similar;
}

// Why an item's facts could not be read: the source ends, or the item is not copied.
bool ItemUnreadable(MergeJob& job, const Status& why, const std::u16string& display_path,
                    std::u16string subject, FolderProblems& problems) {
  NotCopied(problems, display_path, std::move(subject), FailureText(why));
  if (EndsTheSource(why)) {
    job.FailSource(why);
    return false;
  }
  return true;
}

// Copies one item; false when the walk of this folder must end (the target or source failed).
bool CopyOneItem(MergeJob& job, const DispatchHandle& items, std::int32_t position,
                 const std::u16string& display_path, const TargetPlace& place,
                 FolderProblems& problems) {
  auto item = items.At(position);
  if (!item.ok() || item->empty()) {
    const Status why = item.ok() ? Status::NotFound("the item could not be opened") : item.status();
    if (EndsTheSource(why)) {
      job.FailSource(why);
      return false;
    }
    NotCopied(problems, display_path, {}, FailureText(why));
    return true;
  }
  const std::u16string subject = store::ValueOr(item->Subject(), std::u16string());
  const MergeOptions& options = *job.Options;
  // The facts the selections need. A source that fails ends as it would for the copy; a fact
  // that cannot be read otherwise leaves the item to the copy, which tells whether it can be
  // read at all: nothing is left out on a doubt.
  if (options.OnlyKinds != 0) {
    auto message_class = item->MessageClass();
    if (!message_class.ok() && EndsTheSource(message_class.status())) {
      return ItemUnreadable(job, message_class.status(), display_path, subject, problems);
    }
    if (message_class.ok() && !IsKindSelected(options.OnlyKinds, *message_class)) {
      ++problems.filtered;
      return true;
    }
  }
  if (!options.After.empty() || !options.Before.empty()) {
    auto time = item->FilterTime();
    if (!time.ok() && EndsTheSource(time.status())) {
      return ItemUnreadable(job, time.status(), display_path, subject, problems);
    }
    if (time.ok() && !IsInDateWindow(options, *time)) {
      ++problems.filtered;
      return true;
    }
  }
  std::optional<Digest> digest;
  DigestSet* seen = nullptr;
  // An item whose key no item of its folder has cannot be a duplicate there: it is copied at once
  // and its identity digested on the way. Any other item is told whole before it is copied.
  bool record = false;
  bool similar = false;
  if (options.SkipDuplicates) {
    seen = &job.Duplicates().For(place.folder_path, kPathTag);
    if (!options.DryRun) {
      auto quick = item->QuickIdentity();
      if (!quick.ok() && EndsTheSource(quick.status())) {
        return ItemUnreadable(job, quick.status(), display_path, subject, problems);
      }
      if (quick.ok()) {
        digest = ParseDigest(*quick);
        const std::optional<DigestKey> key = digest ? std::nullopt : ParseDigestKey(*quick);
        record = key && !seen->ContainsKey(*key);
      }
    }
    if (!digest && !record) {
      auto identity = item->Identity();
      if (!identity.ok() && EndsTheSource(identity.status())) {
        return ItemUnreadable(job, identity.status(), display_path, subject, problems);
      }
      if (identity.ok()) digest = ParseDigest(*identity);
    }
    if (digest && seen->Contains(*digest)) {
      ++problems.duplicates;
      return true;
    }
    // The key is only a candidate's: an item whose contents differ is kept, and named.
    DigestKey key{};
    if (digest) std::copy_n(digest->begin(), key.size(), key.begin());
    similar = digest && seen->ContainsKey(key);
  }
  std::uint64_t bytes = 0;
  if (options.DryRun || options.MaxSize != 0) {
    auto size = item->StoredSize();
    if (!size.ok() && EndsTheSource(size.status())) {
      return ItemUnreadable(job, size.status(), display_path, subject, problems);
    }
    if (size.ok() && *size > 0) bytes = static_cast<std::uint64_t>(*size);
  }
  if (options.DryRun) {
    ++problems.to_copy;
    problems.bytes_to_copy += bytes;
    if (digest) seen->Insert(*digest);
    if (similar) NoteSimilar(problems, subject);
    return true;
  }
  if (options.MaxSize != 0 && !job.EnsureRoomFor(bytes, [&] {
        return Resolve(job, place.folder_path, place.class_path);
      })) {
    return false;
  }

  std::u16string recorded;
  auto copied = job.TargetStore.cursor().CopyItem(*item, record ? &recorded : nullptr);
  if (copied.ok()) {
    ++job.PendingCopies().copied;
    job.PendingCopies().bytes += bytes;
    job.NoteCopiedIntoFile();
    if (record) {
      digest = ParseDigest(recorded);
      // A library that could not digest on the way is asked the usual way.
      if (!digest) digest = ParseDigest(store::ValueOr(item->Identity(), std::u16string()));
    }
    if (digest) seen->Insert(*digest);
    if (similar) NoteSimilar(problems, subject);
    if (!copied->empty()) job.PendingCopies().damaged.push_back({display_path, subject, *copied});
    return true;
  }

  const Status& why = copied.status();
  if (why.code() == StatusCode::kNoSpace) {
    job.FailTarget(why);
    return false;
  }
  // A failure that does not say which side it was is tried on the target: when a commit works
  // now, the target is sound and the item (or its source) was at fault.
  if (why.code() == StatusCode::kIOError || why.code() == StatusCode::kError) {
    if (!job.CommitTarget(/*probe=*/true)) return false;
  }
  NotCopied(problems, display_path, subject, FailureText(why));
  if (EndsTheSource(why)) {
    job.FailSource(why);
    return false;
  }
  return true;
}

// Logs and counts what the user's selections left out of a folder, and what a dry run would copy.
void ReportSelections(MergeJob& job, const FolderProblems& problems, std::int32_t count) {
  const MergeOptions& options = *job.Options;
  if (options.FiltersItems())
    job.AppendLog(u"Items Filtered : " + Decimal(problems.filtered), kLogBlack);
  if (options.SkipDuplicates) {
    job.AppendLog(u"Duplicates Skipped : " + Decimal(problems.duplicates), kLogBlack);
    if (problems.similar > 0) {
      job.AppendLog(u"Similar Items Kept : " + Decimal(problems.similar) +
                        u" (the same key as an item already there, other contents)",
                    kLogBlack);
      for (const std::u16string& subject : problems.similar_named) {
        job.AppendLog(u"Similar Item Kept : \"" + subject + u"\"", kLogBlack);
      }
      const std::int64_t unnamed =
          problems.similar - static_cast<std::int64_t>(problems.similar_named.size());
      if (unnamed > 0)
        job.AppendLog(u"Similar Item Kept : " + Decimal(unnamed) + u" more", kLogBlack);
    }
  }
  if (options.DryRun) {
    job.AppendLog(u"Items To Copy : " + Decimal(problems.to_copy) + u" of " + Decimal(count),
                  kLogBlack);
  }
  if (SourceReport* source = job.CurrentSource()) {
    source->ItemsFiltered += problems.filtered;
    source->DuplicatesSkipped += problems.duplicates;
    source->SimilarKept += problems.similar;
    source->ItemsToCopy += problems.to_copy;
    source->BytesToCopy += problems.bytes_to_copy;
  }
}

// Logs and counts what a folder could not copy.
void ReportNotCopied(MergeJob& job, FolderProblems& problems, std::int32_t count) {
  if (problems.not_copied == 0) return;
  job.AppendLog(u"Items Not Copied : " + Decimal(problems.not_copied) + u" of " + Decimal(count),
                kLogRed);
  std::size_t logged = 0;
  for (const MergeProblem& problem : problems.named) {
    if (logged++ == kItemsNamedInLog) {
      job.AppendLog(
          u"Item Not Copied : " +
              Decimal(static_cast<std::int64_t>(problems.named.size() - kItemsNamedInLog)) +
              u" more in " + problem.Folder,
          kLogRed);
      break;
    }
    job.AppendLog(u"Item Not Copied : " + problem.Folder + u" : \"" + problem.Subject + u"\" : " +
                      problem.Cause,
                  kLogRed);
  }
  if (SourceReport* source = job.CurrentSource()) {
    source->ItemsNotCopied += problems.not_copied;
    for (MergeProblem& problem : problems.named) source->NotCopied.push_back(std::move(problem));
  }
}

// Copies every item of `items` (`count` of them) into the target cursor's folder, one by one.
// Copies are counted once a commit holds them (every few seconds, and at the end of the source).
// Without a resolved target nothing is copied: the cursor may still hold the folder of an earlier
// resolution, and the items must not land there.
void CopyItems(MergeJob& job, const DispatchHandle& items, std::int32_t count,
               const Status& resolved, const std::u16string& display_path,
               const TargetPlace& place) {
  job.Display().SetItemCountLabel(FormatItemCount(0, count));
  FolderProblems problems;
  if (!resolved.ok()) {
    // When the target cannot take a folder, a commit tells whether it can take anything.
    if (!job.CommitTarget(/*probe=*/true)) return;
    job.Display().SetItemCountLabel(FormatItemCount(count, count));
    if (count > 0) {
      problems.not_copied = count;
      problems.named.push_back(
          {display_path, {}, u"the target folder could not be made: " + FailureText(resolved)});
    }
    ReportNotCopied(job, problems, count);
    return;
  }

  for (std::int32_t position = 1; position <= count; ++position) {
    if (job.ShouldLeaveSource()) break;
    if (!CopyOneItem(job, items, position, display_path, place, problems)) break;
    job.Display().SetItemCountLabel(FormatItemCount(position, count));
    if (!job.MaybeCommitTarget()) break;
  }
  ReportSelections(job, problems, count);
  ReportNotCopied(job, problems, count);
}

// The item collection of a folder and its count; a failure is reported as the folder not read.
std::int32_t ListItems(MergeJob& job, const DispatchHandle& folder, DispatchHandle& items,
                       const std::u16string& where) {
  auto listed = folder.Items();
  if (!listed.ok()) {
    ListingFailed(job, where, listed.status());
    return 0;
  }
  items = std::move(*listed);
  if (items.empty()) return 0;
  auto count = items.Count();
  if (!count.ok()) {
    ListingFailed(job, where, count.status());
    return 0;
  }
  return *count;
}

Status Resolve(MergeJob& job, const std::u16string& folder_path, const std::u16string& class_path) {
  // A dry run has no target: its folders are only named.
  if (job.dry_run()) return Status::Ok();
  std::u16string error;
  if (job.TargetStore.ResolveTargetFolder(folder_path, class_path, error)) return Status::Ok();
  return Status::Error(
      com::Utf16ToPath(error.empty() ? u"the folder could not be found or made" : error));
}

}  // namespace

int CopyFolderItems(MergeJob& job, const DispatchHandle& folder, std::u16string folder_path,
                    std::u16string class_path) {
  if (job.FoldersDone < std::numeric_limits<std::int32_t>::max()) ++job.FoldersDone;
  if (folder.empty()) return 0;
  const std::u16string display_path = DisplayPath(job, folder_path);
  job.Display().SetFolderLabel(display_path);

  if (job.Mode() == MergeModeJoin && !job.JoinFolderName.empty()) {
    folder_path = job.JoinFolderName + std::u16string(kPathTag) + folder_path;
    class_path = std::u16string(kUnreadableClassText) + std::u16string(kPathTag) + class_path;
  }
  const TargetPlace place{folder_path + std::u16string(kPathTag),
                          class_path + std::u16string(kPathTag)};
  const Status resolved = Resolve(job, place.folder_path, place.class_path);

  DispatchHandle items;
  const std::int32_t count = ListItems(job, folder, items, display_path);
  if (job.ShouldLeaveSource()) return 0;
  CopyItems(job, items, count, resolved, display_path, place);
  return 0;
}

void CopyTopFolderItems(MergeJob& job, const DispatchHandle& top) {
  if (top.empty()) return;
  if (job.Mode() == MergeModeContacts && !IsContactsFolder(top)) return;
  const std::u16string name = store::ValueOr(top.Name(), std::u16string());
  DispatchHandle items;
  const std::int32_t count = ListItems(job, top, items, name);
  // The usual top folder holds nothing: then the run and its log are as they always were.
  if (count == 0 || job.ShouldLeaveSource()) return;

  job.AppendLog(u"\rProcess Start Folder : " + name, kLogBlack);
  job.Display().SetFolderLabel(name);
  // Join mode: into the source's own top folder of the target; otherwise into the target's top.
  const std::u16string tag(kPathTag);
  const TargetPlace place{(job.Mode() == MergeModeJoin && !job.JoinFolderName.empty()
                               ? job.JoinFolderName
                               : job.TargetStore.GetStoreText()) +
                              tag,
                          std::u16string(kUnreadableClassText) + tag};
  const Status resolved = Resolve(job, place.folder_path, place.class_path);
  CopyItems(job, items, count, resolved, name, place);
  job.AppendLog(u"Process End Folder : " + name, kLogBlack);
}

}  // namespace zorvane::engine
