// The merge job's target policy: when the new PST is committed, what a commit makes count as
// copied, when a size limit moves the run on to the next numbered file, the warning past
// Outlook's default limit, and how the first failure to write the target ends the run.
#include "com/text.h"
#include "engine/merge_job.h"
#include "engine/target_pst.h"

namespace zorvane::engine {

namespace {

constexpr std::u16string_view kCannotWriteText = u"Can not write PST File ";

}  // namespace

bool MergeJob::CommitTarget(bool probe) {
  if (target_failed()) return false;
  if (!probe && pending_.copied == 0 && pending_.damaged.empty()) return true;
  if (Status s = TargetStore.Commit(); !s.ok()) {
    FailTarget(s);
    return false;
  }
  last_commit_ = std::chrono::steady_clock::now();
  SourceReport* source = CurrentSource();
  if (source != nullptr) source->ItemsCopied += pending_.copied;
  for (MergeProblem& damaged : pending_.damaged) {
    AppendLog(
        u"Item Damaged : " + damaged.Folder + u" : \"" + damaged.Subject + u"\" : " + damaged.Cause,
        kLogRed);
    if (source != nullptr) source->Damaged.push_back(std::move(damaged));
  }
  pending_ = Pending();
  WarnIfPastOutlookLimit();
  return true;
}

std::uint64_t MergeJob::ExpectedTargetSize(std::uint64_t bytes) const {
  // Room kept for what the next commit and the close add besides the items' own data: new
  // B-tree pages, and the folders' tables with a row for every item.
  constexpr std::uint64_t kCommitReserve = 64 * 1024;
  constexpr std::uint64_t kRowReserve = 512;
  auto file = Files().Look(com::Utf16ToPath(TargetPstPath), platform::FollowLinks::kYes);
  const std::uint64_t size = file.ok() ? file->size : 0;
  return size + pending_.bytes + bytes + kCommitReserve +
         kRowReserve * static_cast<std::uint64_t>(items_in_file_ + 1);
}

bool MergeJob::EnsureRoomFor(std::uint64_t bytes, const std::function<Status()>& reenter) {
  if (target_failed()) return false;
  // A file added to is never split: the limit is for new files.
  const std::uint64_t limit =
      Options != nullptr && Options->IntoPath.empty() ? Options->MaxSize : 0;
  if (limit == 0) return true;
  if (items_in_file_ > 0 && ExpectedTargetSize(bytes) > limit) {
    // What the file holds is known exactly once committed: the estimate may have been high.
    if (!CommitTarget(/*probe=*/true)) return false;
    if (ExpectedTargetSize(bytes) > limit && !StartNextTargetFile(reenter)) return false;
  }
  // An empty file takes the item, however large: the next file could not take it either.
  if (items_in_file_ == 0 && ExpectedTargetSize(bytes) > limit) {
    AppendLog(u"Warning : an item of " + com::Utf8ToUtf16(std::to_string(bytes)) +
                  u" bytes is larger than the size limit on its own, so " + TargetPstPath +
                  u" will pass it",
              kLogRed);
  }
  return true;
}

bool MergeJob::StartNextTargetFile(const std::function<Status()>& reenter) {
  if (!CommitTarget()) return false;
  if (Status closed = TargetStore.Close(); !closed.ok()) {
    FailTarget(closed);
    return false;
  }
  TargetStore.cursor().Clear();
  const std::u16string full = TargetPstPath;
  const std::optional<platform::FileIdentity> full_identity = TargetIdentity;
  // The files so far exist, so the next free name is the next number; a name taken meanwhile
  // (by another program, or a link in the way) is passed over too.
  std::u16string error;
  if (!OpenNewTargetFile(*this, /*exact_name=*/false, error)) {
    const std::u16string failed = TargetPstPath;
    TargetPstPath = full;
    TargetIdentity = full_identity;
    FailTarget(Status::IOError(
        "the next PST file " + com::Utf16ToUtf8(failed) +
        " could not be created: " + com::Utf16ToUtf8(error.empty() ? u"no reason given" : error)));
    return false;
  }
  report_.TargetFiles.push_back(TargetPstPath);
  items_in_file_ = 0;
  AppendLog(u"New PST file: " + TargetPstPath, kLogGreen);
  if (Status entered = reenter(); !entered.ok()) {
    FailTarget(entered);
    return false;
  }
  return true;
}

void MergeJob::WarnIfPastOutlookLimit() {
  if (size_warned_ || Options == nullptr || Options->MaxSize != 0) return;
  auto file = Files().Look(com::Utf16ToPath(TargetPstPath), platform::FollowLinks::kYes);
  if (!file.ok() || file->size <= kOutlookDefaultPstLimit) return;
  size_warned_ = true;
  AppendLog(
      u"Warning : the new PST file has passed 50 GB, Outlook's default limit for a PST file "
      u"(its MaxLargeFileSize setting); Outlook may refuse to add to it: " +
          TargetPstPath,
      kLogBlack);
}

bool MergeJob::MaybeCommitTarget() {
  // Often enough that a crash loses little, rarely enough that commits cost little.
  // Sooner when the target holds as much unsaved work in memory as it should, so that a fast
  // copy does not hold more than a slow one.
  constexpr std::chrono::seconds kCommitInterval{5};
  if (std::chrono::steady_clock::now() - last_commit_ < kCommitInterval &&
      !TargetStore.CommitDue()) {
    return !target_failed();
  }
  return CommitTarget();
}

void MergeJob::FailTarget(const Status& failure) {
  if (target_failed()) return;
  target_failed_ = true;
  // What was copied since the last commit is not in the file: it is counted as not copied.
  if (SourceReport* source = CurrentSource()) source->ItemsNotCopied += pending_.copied;
  pending_ = Pending();
  report_.TargetFailure = store::StatusText(failure);
  if (report_.TargetFailure.empty()) report_.TargetFailure = u"the write failed";
  AppendLog(std::u16string(kCannotWriteText) + TargetPstPath + u" : " + report_.TargetFailure,
            kLogRed);
}

}  // namespace zorvane::engine
