#include "engine/merge_job.h"

#include <system_error>

#include "com/apartment.h"
#include "engine/source_merge.h"
#include "engine/target_pst.h"

namespace zorvane::engine {

namespace {

constexpr std::u16string_view kStartProcessText = u"Start Process : ";
constexpr std::u16string_view kCannotCreateText = u"Can not create PST File.";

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

void MergeJob::CompleteRun(bool failed_internally) {
  // Closing here, on the thread and in the apartment that opened them, completes the new file.
  TargetStore.CloseStore();
  TargetStore.cursor().Clear();
  SourceStore.CloseStore();
  SourceStore.cursor().Clear();

  if (stop_requested()) {
    outcome_ = MergeOutcome::kStopped;
  } else if (!report_.TargetCreated) {
    outcome_ = MergeOutcome::kNotMerged;
  } else if (failed_internally || report_.SourcesNotOpened() > 0 || report_.ItemsNotCopied() > 0 ||
             report_.FoldersNotRead() > 0) {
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
  } catch (...) {
    // Library failures are handled where they happen; this is the display or memory failing.
    failed = true;
  }
  job->CompleteRun(failed);
  return 0;
}

void MergeAllSources(MergeJob& job) {
  job.Display().SetSourcesBar(0);
  CreateTargetPst(job);
  if (!job.Report().TargetCreated) {
    const std::u16string& error = job.Report().TargetError;
    job.AppendLog(error.empty() ? std::u16string(kCannotCreateText) : error, kLogRed);
    return;
  }

  const std::int64_t total = static_cast<std::int64_t>(job.SourceList.size());
  if (total == 0) return;
  std::int64_t sum = 0;
  for (const std::u16string& path : job.SourceList) {
    if (job.stop_requested()) return;
    job.Display().SetSourceLabel(path);
    job.AppendLog(std::u16string(kStartProcessText) + path, kLogGreen);
    MergeSourcePst(job, path);
    sum += 100;
    job.Display().SetSourcesBar(static_cast<std::int32_t>(sum / total));
  }
}

}  // namespace zorvane::engine
