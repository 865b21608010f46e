// MergeJob: one merge run, its state, its worker thread and how it ended.
//
// A front end (the wizard's status page, the command-line merger, a test) owns one MergeJob
// with a MergeDisplay, fills SourceList and Options, and calls Start(). The job creates the new
// PST once, merges the sources in list order on its own worker thread, writes progress and log
// lines to the display, and when done calls the completion callback on the worker, right before
// the thread ends (the wizard posts its completion event from there). Finish() (or Wait()) then
// joins the worker. Outcome(), CompletionText() and Report() tell how the run went.
//
// Threads: the owner's thread calls Start, Wait, Finish and the accessors, and reads IsRunning;
// RequestStop (and StopRequested) may be used from any thread, also from a signal handler. The
// worker alone touches the rest of the job state and every store-library object while the run
// is in progress; it closes both store sessions before it ends, so the new PST is complete and
// closed when the completion callback runs. The display is called on the worker only. Start
// does not reset the display: its owner empties the labels and the log and sets both bars to 0
// before Start, as it sets both bars to 100 once the run has ended. Destroying a running job
// stops it and waits for its worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/item_selection.h"
#include "engine/merge_display.h"
#include "engine/merge_options.h"
#include "engine/merge_report.h"
#include "platform/files.h"
#include "store/store_session.h"

namespace zorvane::engine {

enum class MergeOutcome {
  kSuccess,           // every source opened and every item copied
  kStopped,           // the user stopped the run
  kNotMerged,         // the new PST could not be created, or no source could be opened
  kMergedWithErrors,  // some source, folder or item could not be read or copied, an item was
                      // damaged, or the new PST could not be written to the end
};

inline constexpr std::u16string_view kSuccessText = u"PST files have been merged successfully.";
inline constexpr std::u16string_view kStoppedText = u"Process stop by user.";
// Logged when the run ran out of memory.
inline constexpr std::u16string_view kOutOfMemoryText =
    u"Out of memory: the merge needed more memory than the system allows this program (a limit "
    u"such as ulimit -v, or the machine's memory in use by others). Raise the limit or close "
    u"other programs, and run the merge again.";
inline constexpr std::u16string_view kNotMergedText =
    u"PST files have not been merged. Please see the log.";
inline constexpr std::u16string_view kMergedWithErrorsText =
    u"PST files have been merged with errors. Please see the log.";
// The same outcomes of a dry run, which writes nothing.
inline constexpr std::u16string_view kDryRunText =
    u"Dry run: every source was read; nothing was written.";
inline constexpr std::u16string_view kDryRunStoppedText =
    u"Dry run stopped by user; nothing was written.";
inline constexpr std::u16string_view kDryRunNotReadText =
    u"Dry run: no source PST file could be opened; nothing was written. Please see the log.";
inline constexpr std::u16string_view kDryRunWithErrorsText =
    u"Dry run: some sources, folders or items could not be read; nothing was written. Please "
    u"see the log.";

std::u16string CompletionTextFor(MergeOutcome outcome, bool dry_run = false);

class MergeJob {
 public:
  using CompletionCallback = std::function<void(MergeJob&)>;

  explicit MergeJob(MergeDisplay& display);
  ~MergeJob();
  MergeJob(const MergeJob&) = delete;
  MergeJob& operator=(const MergeJob&) = delete;

  // Job state. The owner sets SourceList, Options and OwnerWindow before Start; the rest belongs
  // to the run.
  std::vector<std::u16string> SourceList;  // full paths, in merge order
  const MergeOptions* Options = nullptr;   // must outlive the run
  store::CStoreSession TargetStore;
  store::CStoreSession SourceStore;
  std::int32_t FolderTotal = 0;
  std::int32_t FoldersDone = 0;
  std::atomic<std::uint8_t> StopRequested{0};
  bool IsRunning = false;  // owner's thread only
  std::u16string TargetPstPath;
  // The file TargetPstPath was when the run created it: the run removes a name only while it
  // still stands for this file. None for a file added to, or before one is created.
  std::optional<platform::FileIdentity> TargetIdentity;
  std::u16string JoinFolderName;
  std::vector<std::u16string> UsedJoinNames;
  // The window that password prompts of the store library belong to (0 for none).
  std::int32_t OwnerWindow = 0;

  // Called on the worker when the run has ended, after the sessions are closed.
  void SetCompletionCallback(CompletionCallback callback) { completion_ = std::move(callback); }

  // Resets the run state and starts the worker. False, doing nothing, while a run is in progress
  // or when Options is not set.
  bool Start();
  void RequestStop() { StopRequested.store(1); }
  bool stop_requested() const { return StopRequested.load() != 0; }
  // Waits until the worker has ended. Does nothing on the worker itself.
  void Wait();
  // Wait, then clear StopRequested and IsRunning: the end of a run on the owner's side.
  void Finish();

  // Valid once the completion callback has been called.
  MergeOutcome Outcome() const { return outcome_; }
  std::u16string CompletionText() const { return CompletionTextFor(outcome_, report_.DryRun); }
  const MergeReport& Report() const { return report_; }

  // Worker side -------------------------------------------------------------------------------
  MergeDisplay& Display() { return display_; }
  std::int32_t Mode() const { return Options != nullptr ? Options->Mode : MergeModeJoin; }
  bool dry_run() const { return Options != nullptr && Options->DryRun; }
  // The file system of the run (MergeOptions::Files).
  platform::FileSystem& Files() const {
    return platform::FileSystemOr(Options != nullptr ? Options->Files : nullptr);
  }
  // The identities seen per target folder (with SkipDuplicates).
  DuplicateIndex& Duplicates() { return duplicates_; }
  // Appends one log line; every line but the first of a run starts with a line feed.
  void AppendLog(std::u16string text, std::uint32_t colour);
  MergeReport& MutableReport() { return report_; }
  // The report of the source being merged, or null before the first one.
  SourceReport* CurrentSource() {
    return report_.Sources.empty() ? nullptr : &report_.Sources.back();
  }
  // Ends the run on the worker: closes both sessions, settles the outcome, calls back.
  // `ran_out_of_memory`: the failure was memory running out.
  void CompleteRun(bool failed_internally, bool ran_out_of_memory = false);
  // Ends a run whose ending itself ran out of memory: it counts as merged with errors (or not
  // merged, when nothing was made), and the completion callback is still called.
  void CompleteRunWithoutMemory() noexcept;
  // Why the run is ending before it reached everything (stopped, or the target failed); empty
  // while it goes on.
  std::u16string EndingReason() const;

  // Items copied into the target since its last commit, not yet counted (worker only).
  struct Pending {
    std::int64_t copied = 0;
    std::uint64_t bytes = 0;  // their size in their sources, when known
    std::vector<MergeProblem> damaged;
  };
  Pending& PendingCopies() { return pending_; }
  // Commits the target; on success the pending copies are counted (and damaged ones logged),
  // on failure the run ends with FailTarget. Does nothing when nothing is pending, unless
  // `probe` asks to learn whether the target can still be written.
  bool CommitTarget(bool probe = false);
  // Commits when the last commit is a few seconds old (a commit costs page writes and syncs, so
  // a run of many small folders is not committed folder by folder), or sooner when the target
  // says it holds as much unsaved work in memory as it should.
  bool MaybeCommitTarget();
  // With a size limit: makes sure the current new file has room for an item of `bytes` (its
  // size in the source), going on in the next numbered file when it has not; `reenter` then
  // moves the new file's cursor to the folder being filled. False when the run must end (the
  // target failed).
  bool EnsureRoomFor(std::uint64_t bytes, const std::function<Status()>& reenter);
  // Counts an item copied into the current new file (for the size limit).
  void NoteCopiedIntoFile() { ++items_in_file_; }
  // The first failure to write the new PST: logged in red, and the run ends.
  void FailTarget(const Status& failure);
  bool target_failed() const { return !report_.TargetFailure.empty() || target_failed_; }
  // A source that could not be read any further: logged in red, the run goes on with the next.
  void FailSource(const Status& failure);
  bool source_failed() const;
  // Whether the current source's walk must end now: a stop, or a failed target or source.
  bool ShouldLeaveSource() const {
    return stop_requested() || target_failed() || source_failed() || out_of_memory();
  }
  // Whether the store library ran out of memory during this run: the run ends on it.
  bool out_of_memory() const;

 private:
  MergeDisplay& display_;
  CompletionCallback completion_;
  std::thread worker_;
  bool log_has_text_ = false;
  MergeReport report_;
  MergeOutcome outcome_ = MergeOutcome::kSuccess;
  Pending pending_;
  bool target_failed_ = false;
  std::chrono::steady_clock::time_point last_commit_;
  DuplicateIndex duplicates_;
  std::int64_t items_in_file_ = 0;
  bool size_warned_ = false;

  // Closes the current new file and creates the next numbered one. False when the run ends.
  bool StartNextTargetFile(const std::function<Status()>& reenter);
  // The bytes the current new file is expected to take once items of `bytes` more are added.
  std::uint64_t ExpectedTargetSize(std::uint64_t bytes) const;
  // Warns once when the new file passes Outlook's default limit and no limit was asked for.
  void WarnIfPastOutlookLimit();
};

// The worker's procedure: 1 when no job is given, else 0 after the run.
std::uint32_t RunMergeJob(MergeJob* job);
// Creates the target, then merges every source in list order.
void MergeAllSources(MergeJob& job);

}  // namespace zorvane::engine
