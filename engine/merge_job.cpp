#include "engine/merge_job.h"

#include <filesystem>
#include <system_error>

#include "com/apartment.h"
#include "com/text.h"
#include "engine/source_merge.h"
#include "engine/target_pst.h"

namespace zorvane::engine {

namespace {

constexpr std::u16string_view kStartProcessText = u"Start Process : ";
constexpr std::u16string_view kCannotCreateText = u"Can not create PST File.";
constexpr std::u16string_view kCannotWriteText = u"Can not write PST File ";
constexpr std::u16string_view kCannotReadText = u"Can not read PST File ";
constexpr std::u16string_view kTargetRemovedText =
    u"No source PST file could be opened, so the new PST file was removed: ";

std::u16string Text(const Status& status) { return store::StatusText(status); }

}  // namespace

std::u16string CompletionTextFor(MergeOutcome outcome) {
  switch (outcome) {
    case MergeOutcome::kSuccess:
      return std::u16string(kSuccessText);
    case MergeOutcome::kStopped:
      return std::u16string(kStoppedText);
    case MergeOutcome::kNotMerged:
      return std::u16string(kNotMergedText);
    case MergeOutcome::kMergedWithErrors:
      return std::u16string(kMergedWithErrorsText);
  }
  return std::u16string(kMergedWithErrorsText);
}

std::int32_t MergeReport::SourcesNotOpened() const {
  std::int32_t count = 0;
  for (const SourceReport& source : Sources) count += source.Opened ? 0 : 1;
  return count;
}

std::int64_t MergeReport::Folders() const {
  std::int64_t sum = 0;
  for (const SourceReport& source : Sources) sum += source.Folders;
  return sum;
}

std::int64_t MergeReport::ItemsCopied() const {
  std::int64_t sum = 0;
  for (const SourceReport& source : Sources) sum += source.ItemsCopied;
  return sum;
}

std::int64_t MergeReport::ItemsNotCopied() const {
  std::int64_t sum = 0;
  for (const SourceReport& source : Sources) sum += source.ItemsNotCopied;
  return sum;
}

std::int64_t MergeReport::FoldersNotRead() const {
  std::int64_t sum = 0;
  for (const SourceReport& source : Sources) sum += source.FoldersNotRead;
  return sum;
}

std::int64_t MergeReport::ItemsDamaged() const {
  std::int64_t sum = 0;
  for (const SourceReport& source : Sources)
    sum += static_cast<std::int64_t>(source.Damaged.size());
  return sum;
}

std::int32_t MergeReport::SourcesDamaged() const {
  std::int32_t count = 0;
  for (const SourceReport& source : Sources) count += source.Damage.empty() ? 0 : 1;
  return count;
}

std::int32_t MergeReport::SourcesNotRead() const {
  std::int32_t count = 0;
  for (const SourceReport& source : Sources) count += source.ReadError.empty() ? 0 : 1;
  return count;
}

MergeJob::MergeJob(MergeDisplay& display) : display_(display) {}

MergeJob::~MergeJob() {
  RequestStop();
  Wait();
}

bool MergeJob::Start() {
  if (IsRunning || Options == nullptr) return false;
  Wait();  // a finished run whose owner did not call Finish

  StopRequested.store(0);
  IsRunning = true;
  JoinFolderName.clear();
  UsedJoinNames.clear();
  FolderTotal = 0;
  FoldersDone = 0;
  TargetPstPath.clear();
  log_has_text_ = false;
  report_ = MergeReport();
  outcome_ = MergeOutcome::kSuccess;
  pending_ = Pending();
  target_failed_ = false;
  last_commit_ = std::chrono::steady_clock::now();
  try {
    worker_ = std::thread([this] { RunMergeJob(this); });
  } catch (const std::system_error&) {
    IsRunning = false;
    return false;
  }
  return true;
}

void MergeJob::Wait() {
  if (!worker_.joinable() || worker_.get_id() == std::this_thread::get_id()) return;
  worker_.join();
}

void MergeJob::Finish() {
  Wait();
  StopRequested.store(0);
  IsRunning = false;
}

void MergeJob::AppendLog(std::u16string text, std::uint32_t colour) {
  // The log was emptied when the run started, so whether it holds text is known here.
  std::u16string line = log_has_text_ ? u"\n" + text : std::move(text);
  if (!line.empty()) log_has_text_ = true;
  display_.AppendLog(std::move(line), colour);
}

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
  return true;
}

bool MergeJob::MaybeCommitTarget() {
  // Often enough that a crash loses little, rarely enough that commits cost little.
  constexpr std::chrono::seconds kCommitInterval{5};
  if (std::chrono::steady_clock::now() - last_commit_ < kCommitInterval) return !target_failed();
  return CommitTarget();
}

void MergeJob::FailTarget(const Status& failure) {
  if (target_failed()) return;
  target_failed_ = true;
  // What was copied since the last commit is not in the file: it is counted as not copied.
  if (SourceReport* source = CurrentSource()) source->ItemsNotCopied += pending_.copied;
  pending_ = Pending();
  report_.TargetFailure = Text(failure);
  if (report_.TargetFailure.empty()) report_.TargetFailure = u"the write failed";
  AppendLog(std::u16string(kCannotWriteText) + TargetPstPath + u" : " + report_.TargetFailure,
            kLogRed);
}

bool MergeJob::source_failed() const {
  return !report_.Sources.empty() && !report_.Sources.back().ReadError.empty();
}

void MergeJob::FailSource(const Status& failure) {
  SourceReport* source = CurrentSource();
  if (source == nullptr || !source->ReadError.empty()) return;
  source->ReadError = Text(failure);
  if (source->ReadError.empty()) source->ReadError = u"a read failed";
  AppendLog(std::u16string(kCannotReadText) + source->Path + u" : " + source->ReadError, kLogRed);
}

void MergeJob::CompleteRun(bool failed_internally) {
  // Closing here, on the thread and in the apartment that opened them, completes the new file.
  // Its last commit is part of the close: a failure there is a failure to write it.
  const Status closed = TargetStore.Close();
  TargetStore.cursor().Clear();
  if (!closed.ok() && report_.TargetOpen()) FailTarget(closed);
  SourceStore.CloseStore();
  SourceStore.cursor().Clear();

  const bool none_opened =
      !report_.Sources.empty() &&
      report_.SourcesNotOpened() == static_cast<std::int32_t>(report_.Sources.size());
  if (report_.TargetCreated && none_opened && !stop_requested()) {
    // Nothing was merged into the new file: leave nothing behind that looks like a result.
    std::error_code error;
    if (std::filesystem::remove(com::Utf16ToPath(TargetPstPath), error)) {
      report_.TargetRemoved = true;
      AppendLog(std::u16string(kTargetRemovedText) + TargetPstPath, kLogRed);
    }
  }

  if (target_failed()) {
    outcome_ = MergeOutcome::kMergedWithErrors;
  } else if (stop_requested()) {
    outcome_ = MergeOutcome::kStopped;
  } else if (!report_.TargetOpen() || none_opened) {
    outcome_ = MergeOutcome::kNotMerged;
  } else if (failed_internally || report_.SourcesNotOpened() > 0 || report_.ItemsNotCopied() > 0 ||
             report_.FoldersNotRead() > 0 || report_.ItemsDamaged() > 0 ||
             report_.SourcesNotRead() > 0 || report_.SourcesDamaged() > 0) {
    outcome_ = MergeOutcome::kMergedWithErrors;
  } else {
    outcome_ = MergeOutcome::kSuccess;
  }
  if (completion_) completion_(*this);
}

std::uint32_t RunMergeJob(MergeJob* job) {
  com::ApartmentScope apartment;
  if (job == nullptr) return 1;
  bool failed = false;
  try {
    MergeAllSources(*job);
  } catch (const std::exception&) {
    // Library failures are values where they happen; this is the display or memory failing.
    failed = true;
  }
  job->CompleteRun(failed);
  return 0;
}

void MergeAllSources(MergeJob& job) {
  job.Display().SetSourcesBar(0);
  if (job.Options != nullptr && !job.Options->IntoPath.empty()) {
    OpenIntoTargetPst(job);
  } else {
    CreateTargetPst(job);
  }
  if (!job.Report().TargetOpen()) {
    const std::u16string& error = job.Report().TargetError;
    job.AppendLog(error.empty() ? std::u16string(kCannotCreateText) : error, kLogRed);
    return;
  }

  const std::int64_t total = static_cast<std::int64_t>(job.SourceList.size());
  if (total == 0) return;
  std::int64_t sum = 0;
  for (const std::u16string& path : job.SourceList) {
    if (job.stop_requested() || job.target_failed()) return;
    job.Display().SetSourceLabel(path);
    job.AppendLog(std::u16string(kStartProcessText) + path, kLogGreen);
    MergeSourcePst(job, path);
    sum += 100;
    job.Display().SetSourcesBar(static_cast<std::int32_t>(sum / total));
  }
}

}  // namespace zorvane::engine
