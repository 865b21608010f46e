#include "engine/merge_job.h"

#include <new>
#include <system_error>

#include "com/apartment.h"
#include "com/text.h"
#include "engine/duplicate_seed.h"
#include "engine/source_merge.h"
#include "engine/target_pst.h"

namespace zorvane::engine {

namespace {

constexpr std::u16string_view kStartProcessText = u"Start Process : ";
constexpr std::u16string_view kCannotCreateText = u"Can not create PST File.";
constexpr std::u16string_view kCannotReadText = u"Can not read PST File ";
constexpr std::u16string_view kTargetRemovedText =
    u"No source PST file could be opened, so the new PST file was removed: ";
constexpr std::u16string_view kTargetRemovedForMemoryText =
    u"Nothing could be merged for want of memory, so the new PST file was removed: ";

std::u16string Text(const Status& status) { return store::StatusText(status); }

}  // namespace

std::u16string CompletionTextFor(MergeOutcome outcome, bool dry_run) {
  if (dry_run) {
    switch (outcome) {
      case MergeOutcome::kSuccess:
        return std::u16string(kDryRunText);
      case MergeOutcome::kStopped:
        return std::u16string(kDryRunStoppedText);
      case MergeOutcome::kNotMerged:
        return std::u16string(kDryRunNotReadText);
      case MergeOutcome::kMergedWithErrors:
        return std::u16string(kDryRunWithErrorsText);
    }
  }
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
  report_.DryRun = Options->DryRun;
  duplicates_.Clear();
  items_in_file_ = 0;
  size_warned_ = false;
  outcome_ = MergeOutcome::kSuccess;
  pending_ = Pending();
  target_failed_ = false;
  last_commit_ = std::chrono::steady_clock::now();
  store::ClearOutOfMemory();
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

bool MergeJob::out_of_memory() const { return store::OutOfMemoryMet(); }

std::u16string MergeJob::EndingReason() const {
  if (out_of_memory()) return u"not reached: the run ran out of memory";
  if (target_failed()) {
    return u"not reached: the run ended when the new PST file could not be written";
  }
  if (stop_requested()) return u"not reached: the run was stopped";
  return {};
}

void MergeJob::CompleteRun(bool failed_internally, bool ran_out_of_memory) {
  // Closing here, on the thread and in the apartment that opened them, completes the new file.
  // Its last commit is part of the close: a failure there is a failure to write it.
  const Status closed = TargetStore.Close();
  TargetStore.cursor().Clear();
  if (!closed.ok() && report_.TargetOpen()) FailTarget(closed);
  SourceStore.CloseStore();
  SourceStore.cursor().Clear();

  if (ran_out_of_memory) {
    report_.OutOfMemory = true;
    AppendLog(std::u16string(kOutOfMemoryText), kLogRed);
  }
  const bool none_opened =
      !report_.Sources.empty() &&
      report_.SourcesNotOpened() == static_cast<std::int32_t>(report_.Sources.size());
  // Nothing was merged into the new file: leave nothing behind that looks like a result. Only the
  // file this run created is removed, and only while its name still stands for it.
  const bool nothing_in_it = ran_out_of_memory && report_.TargetFiles.size() == 1 &&
                             report_.ItemsCopied() == 0 && report_.ItemsDamaged() == 0;
  if (report_.TargetCreated && TargetIdentity.has_value() &&
      ((none_opened && !stop_requested()) || nothing_in_it)) {
    if (Files().RemoveIfSameFile(com::Utf16ToPath(TargetPstPath), *TargetIdentity)) {
      report_.TargetRemoved = true;
      AppendLog(
          std::u16string(ran_out_of_memory ? kTargetRemovedForMemoryText : kTargetRemovedText) +
              TargetPstPath,
          kLogRed);
    }
  }

  const bool read_errors = failed_internally || ran_out_of_memory ||
                           report_.SourcesNotOpened() > 0 || report_.ItemsNotCopied() > 0 ||
                           report_.FoldersNotRead() > 0 || report_.ItemsDamaged() > 0 ||
                           report_.SourcesNotRead() > 0 || report_.SourcesDamaged() > 0;
  if (report_.DryRun) {
    outcome_ = stop_requested()                         ? MergeOutcome::kStopped
               : report_.Sources.empty() || none_opened ? MergeOutcome::kNotMerged
               : read_errors                            ? MergeOutcome::kMergedWithErrors
                                                        : MergeOutcome::kSuccess;
  } else if (target_failed()) {
    outcome_ = MergeOutcome::kMergedWithErrors;
  } else if (stop_requested()) {
    outcome_ = MergeOutcome::kStopped;
  } else if (!report_.TargetOpen() || none_opened || (ran_out_of_memory && report_.TargetRemoved)) {
    outcome_ = MergeOutcome::kNotMerged;
  } else if (read_errors) {
    outcome_ = MergeOutcome::kMergedWithErrors;
  } else {
    outcome_ = MergeOutcome::kSuccess;
  }
  if (completion_) completion_(*this);
}

void MergeJob::CompleteRunWithoutMemory() noexcept {
  report_.OutOfMemory = true;
  outcome_ = report_.TargetOpen() ? MergeOutcome::kMergedWithErrors : MergeOutcome::kNotMerged;
  try {
    if (completion_) completion_(*this);
  } catch (...) {
    // The owner learns the end from the worker's end instead.
  }
}

std::uint32_t RunMergeJob(MergeJob* job) {
  com::ApartmentScope apartment;
  if (job == nullptr) return 1;
  bool failed = false;
  bool out_of_memory = false;
  try {
    MergeAllSources(*job);
  } catch (const std::bad_alloc&) {
    failed = true;
    out_of_memory = true;
  } catch (const std::exception&) {
    // Library failures are values where they happen; this is the display or memory failing.
    failed = true;
  }
  // Whatever the memory left over, the run still ends the way every run ends; a log line that
  // cannot be had either leaves the report to say it.
  try {
    job->CompleteRun(failed, out_of_memory || job->out_of_memory());
  } catch (const std::bad_alloc&) {
    job->CompleteRunWithoutMemory();
  }
  return 0;
}

void MergeAllSources(MergeJob& job) {
  job.Display().SetSourcesBar(0);
  const bool into = job.Options != nullptr && !job.Options->IntoPath.empty();
  if (job.dry_run()) {
    // What the report would get were the run real.
    const auto into_mode =
        into ? platform::PermissionBitsOf(com::Utf16ToPath(job.Options->IntoPath), &job.Files())
             : std::nullopt;
    job.MutableReport().TargetMode = into_mode ? *into_mode & 0666 : NewTargetMode(job);
    job.AppendLog(u"Dry run : the sources are read, nothing is written.", kLogGreen);
    if (into && !ReadIntoTargetForDryRun(job)) {
      if (!job.Report().TargetError.empty()) job.AppendLog(job.Report().TargetError, kLogRed);
      return;
    }
  } else {
    if (into) {
      // The file's own items are read before it is opened to add to (and locked); when it
      // changed meanwhile, what was read may not be what it holds.
      const FileStamp read = StampOf(job.Files(), job.Options->IntoPath);
      if (!SeedDuplicatesFromTarget(job)) {
        if (!job.Report().TargetError.empty()) job.AppendLog(job.Report().TargetError, kLogRed);
        return;
      }
      OpenIntoTargetPst(job);
      if (job.Report().TargetAppended && job.Options->SkipDuplicates &&
          !(StampOf(job.Files(), job.Options->IntoPath) == read)) {
        job.TargetStore.CloseStore();
        job.MutableReport().TargetAppended = false;
        job.MutableReport().TargetError =
            u"The PST file changed while its items were being read: " + job.Options->IntoPath +
            u". Nothing was written to it.";
      }
    } else {
      CreateTargetPst(job);
    }
    if (!job.Report().TargetOpen()) {
      const std::u16string& error = job.Report().TargetError;
      job.AppendLog(error.empty() ? std::u16string(kCannotCreateText) : error, kLogRed);
      return;
    }
    // The new files of the run; a file added to is not one of them.
    if (!into) job.MutableReport().TargetFiles.push_back(job.TargetPstPath);
  }

  const std::int64_t total = static_cast<std::int64_t>(job.SourceList.size());
  if (total == 0) return;
  std::int64_t sum = 0;
  for (std::size_t index = 0; index < job.SourceList.size(); ++index) {
    const std::u16string& path = job.SourceList[index];
    if (job.stop_requested() || job.target_failed() || job.out_of_memory()) {
      // The sources the run ends before are named in the report, with the reason.
      const std::u16string reason = job.EndingReason();
      for (std::size_t rest = index; rest < job.SourceList.size(); ++rest) {
        SourceReport& skipped = job.MutableReport().Sources.emplace_back();
        skipped.Path = job.SourceList[rest];
        skipped.NotReached = reason;
      }
      return;
    }
    job.Display().SetSourceLabel(path);
    job.AppendLog(std::u16string(kStartProcessText) + path, kLogGreen);
    MergeSourcePst(job, path);
    sum += 100;
    job.Display().SetSourcesBar(static_cast<std::int32_t>(sum / total));
  }
}

}  // namespace zorvane::engine
