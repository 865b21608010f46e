#include "engine/duplicate_seed.h"

#include <limits>

#include "com/text.h"
#include "engine/folder_copy.h"
#include "engine/folder_count.h"
#include "engine/merge_job.h"
#include "store/store_session.h"
#include "store/target_folder.h"

namespace zorvane::engine {

using store::DispatchHandle;
using store::kPathTag;

namespace {

std::u16string Decimal(std::int64_t value) { return com::Utf8ToUtf16(std::to_string(value)); }

// A failure that says the file itself can no longer be trusted: the walk ends.
bool EndsTheWalk(const Status& status) {
  return status.code() == StatusCode::kChanged || status.code() == StatusCode::kIOError;
}

class Seeder {
 public:
  Seeder(MergeJob& job, store::CStoreSession& session) : job_(job), session_(session) {}

  // Walks the whole store; false with `failure_` set when a read ended it (or a stop).
  bool Walk() {
    const DispatchHandle root = session_.GetRootFolder();
    if (root.empty()) return Fail(Status::NotFound("its top folder could not be opened"));
    CountSourceFolders(session_);
    const std::u16string tag(kPathTag);
    Items(root, session_.GetStoreText() + tag, session_.GetStoreText());
    if (ended()) return false;
    Subfolders(root, {});
    return !ended();
  }

  const Status& failure() const { return failure_; }
  std::int64_t items() const { return items_; }
  std::int64_t not_read() const { return not_read_; }
  std::int32_t folders() const { return folders_; }

 private:
  bool ended() const { return !failure_.ok() || job_.stop_requested(); }
  bool Fail(const Status& why) {
    if (failure_.ok()) failure_ = why.ok() ? Status::Error("a read failed") : why;
    return false;
  }
  // A part that could not be listed or read: the walk ends when the file failed, otherwise the
  // part is passed over and counted (what it holds may then be copied again).
  void Problem(const Status& why) {
    if (EndsTheWalk(why)) {
      Fail(why);
    } else {
      ++not_read_;
    }
  }

  void Subfolders(const DispatchHandle& folder, const std::u16string& path) {
    auto subfolders = folder.Subfolders();
    if (!subfolders.ok()) return Problem(subfolders.status());
    if (subfolders->empty()) return;
    auto count = subfolders->Count();
    if (!count.ok()) return Problem(count.status());
    for (std::int32_t position = 1; position <= *count && !ended(); ++position) {
      auto subfolder = subfolders->At(position);
      if (!subfolder.ok() || subfolder->empty()) {
        Problem(subfolder.ok() ? Status::NotFound("a folder could not be opened")
                               : subfolder.status());
        continue;
      }
      const std::u16string name = store::ValueOr(subfolder->Name(), std::u16string());
      const std::u16string folder_path = path + name + std::u16string(kPathTag);
      Items(*subfolder, folder_path, DisplayPath(job_, folder_path));
      if (ended()) return;
      Subfolders(*subfolder, folder_path);
    }
  }

  // Enters the identity of every item of `folder` under the tagged target path `key`.
  void Items(const DispatchHandle& folder, const std::u16string& key, const std::u16string& shown) {
    if (folders_ < std::numeric_limits<std::int32_t>::max()) ++folders_;
    job_.Display().SetFolderLabel(shown);
    auto items = folder.Items();
    if (!items.ok()) return Problem(items.status());
    if (items->empty()) return;
    auto count = items->Count();
    if (!count.ok()) return Problem(count.status());
    DigestSet& seen = job_.Duplicates().For(key, kPathTag);
    job_.Display().SetItemCountLabel(FormatItemCount(0, *count));
    for (std::int32_t position = 1; position <= *count && !ended(); ++position) {
      auto item = items->At(position);
      if (!item.ok() || item->empty()) {
        Problem(item.ok() ? Status::NotFound("an item could not be opened") : item.status());
        continue;
      }
      auto identity = item->Identity();
      const std::optional<Digest> digest =
          identity.ok() ? ParseDigest(*identity) : std::optional<Digest>();
      if (!identity.ok()) {
        Problem(identity.status());
      } else if (!digest) {
        ++not_read_;
      } else {
        seen.Insert(*digest);
        ++items_;
      }
      job_.Display().SetItemCountLabel(FormatItemCount(position, *count));
    }
    const std::int32_t total = session_.folder_total() + 1;
    job_.Display().SetFolderBar(
        static_cast<std::int32_t>(std::int64_t{folders_} * 100 / (total > 0 ? total : 1)));
  }

  MergeJob& job_;
  store::CStoreSession& session_;
  Status failure_;
  std::int64_t items_ = 0;
  std::int64_t not_read_ = 0;
  std::int32_t folders_ = 0;
};

// Opens the file read-only in a session of its own; false with the report's TargetError set.
bool OpenForReading(MergeJob& job, store::CStoreSession& session) {
  const std::u16string& path = job.Options->IntoPath;
  // Opening creates a missing file; the append names a missing one in its own words.
  if (!job.Files().NameTaken(com::Utf16ToPath(path))) {
    job.MutableReport().TargetError = u"There is no PST file to add to: " + path;
    return false;
  }
  std::u16string error;
  if (!session.OpenStore(path, u"", job.Options->Password, error, job.OwnerWindow)) {
    job.MutableReport().TargetError = u"The PST file to add to cannot be read: " + path +
                                      (error.empty() ? std::u16string() : u" : " + error) +
                                      u". Nothing was written to it.";
    return false;
  }
  return true;
}

bool ReadItems(MergeJob& job, store::CStoreSession& session) {
  const std::u16string& path = job.Options->IntoPath;
  job.AppendLog(u"Reading the items already in the PST file, to skip their duplicates : " + path,
                kLogGreen);
  job.Display().SetSourceLabel(path);
  job.Display().SetFolderBar(0);
  Seeder seeder(job, session);
  const bool walked = seeder.Walk();
  job.Display().SetFolderBar(100);
  MergeReport& report = job.MutableReport();
  report.TargetItemsIndexed = seeder.items();
  if (job.stop_requested()) return false;
  if (!walked) {
    report.TargetError = u"The items already in the PST file could not be read: " + path + u" : " +
                         FailureText(seeder.failure()) + u". Nothing was written to it.";
    return false;
  }
  job.AppendLog(u"Items Already In The PST File : " + Decimal(seeder.items()) + u" in " +
                    Decimal(seeder.folders()) + u" folders",
                kLogBlack);
  if (seeder.not_read() > 0) {
    job.AppendLog(u"Items Or Folders Not Read In The PST File : " + Decimal(seeder.not_read()) +
                      u" (their duplicates are copied)",
                  kLogRed);
  }
  return true;
}

void LogJoinNote(MergeJob& job) {
  job.AppendLog(
      u"Join mode places every source in a new top folder, so duplicates are only looked for "
      u"among the items this run adds.",
      kLogBlack);
}

}  // namespace

FileStamp StampOf(platform::FileSystem& fs, const std::u16string& path) {
  FileStamp stamp;
  auto info = fs.Look(com::Utf16ToPath(path), platform::FollowLinks::kYes);
  if (info.ok()) {
    stamp.size = info->size;
    stamp.modified_ns = info->modified_ns;
  }
  return stamp;
}

bool SeedDuplicatesFromTarget(MergeJob& job) {
  if (job.Options == nullptr || job.Options->IntoPath.empty() || !job.Options->SkipDuplicates) {
    return true;
  }
  if (job.Mode() == MergeModeJoin) {
    LogJoinNote(job);
    return true;
  }
  store::CStoreSession session;
  if (!OpenForReading(job, session)) return false;
  const bool read = ReadItems(job, session);
  session.CloseStore();
  return read;
}

bool ReadIntoTargetForDryRun(MergeJob& job) {
  if (job.Options == nullptr || job.Options->IntoPath.empty()) return true;
  if (job.Mode() != MergeModeJoin) return SeedDuplicatesFromTarget(job);
  if (job.Options->SkipDuplicates) LogJoinNote(job);
  store::CStoreSession session;
  if (!OpenForReading(job, session)) return false;
  auto names = session.TopFolderNames();
  session.CloseStore();
  if (!names.ok()) {
    job.MutableReport().TargetError =
        u"The folders of the PST file to add to cannot be read: " + FailureText(names.status());
    return false;
  }
  job.UsedJoinNames = std::move(*names);
  return true;
}

}  // namespace zorvane::engine
