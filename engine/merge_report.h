// MergeReport: what a merge run did, source by source, and its totals.
//
// The merge job fills it on its worker thread while the run goes on; its owner reads it once the
// run has ended (MergeJob::Report), to show a summary, write a report file or decide an exit
// status. Every item of a source that opened is in exactly one count: copied, not copied,
// filtered, a duplicate skipped, or not reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::engine {

// One item or folder that did not come through whole: where (the folder's display path), which
// (the item's subject; empty for a folder, or when the item could not even be read) and why.
struct MergeProblem {
  std::u16string Folder;
  std::u16string Subject;
  std::u16string Cause;
};

// What became of one source. Counts of copied items are what the new PST holds as of a commit:
// an item is counted only once a commit after its copy has worked.
struct SourceReport {
  std::u16string Path;
  bool Opened = false;
  std::u16string OpenError;  // the red log line, when the source could not be opened
  std::u16string ReadError;  // why reading it stopped part way (it changed, a read failed)
  // What opening it found damaged and read around: what the cut or damaged parts held is not
  // in the new PST, so the run cannot count as a clean success.
  std::vector<std::u16string> Damage;
  std::u16string JoinFolderName;  // its top folder in the target, in Join mode
  std::int32_t Folders = 0;       // folders whose contents were copied (or attempted)
  std::int64_t ItemsCopied = 0;   // in the new PST, damaged ones included
  std::int64_t ItemsNotCopied = 0;
  // Folders whose items or subfolders could not be listed: what they hold was not merged.
  std::int32_t FoldersNotRead = 0;
  std::vector<MergeProblem> NotCopied;  // items not copied, as far as they could be named
  std::vector<MergeProblem> Damaged;    // items copied as read from damaged source blocks
  std::vector<MergeProblem> NotRead;    // folders not read
  // What the user's selections left out: never failures.
  std::int64_t ItemsFiltered = 0;      // of another kind, or outside the date window
  std::int64_t DuplicatesSkipped = 0;  // already in their target folder
  // Copied although an item with their key (Message-ID, name and address...) was already in
  // their target folder: their contents differ.
  std::int64_t SimilarKept = 0;
  std::int32_t FoldersExcluded = 0;  // excluded folders (their subfolders not counted)
  // A dry run's prediction: the items a run would copy and the bytes they take in the source.
  std::int64_t ItemsToCopy = 0;
  std::uint64_t BytesToCopy = 0;
  // What the run never reached of this source because it ended early, and why (empty when it
  // reached everything). A source the run ended before beginning has only this and its path.
  // When the new PST could not be written, the items not reached count as not copied too (in
  // ItemsNotCopied); after a stop they are only not reached. Either way every item of an opened
  // source is copied, not copied, filtered, a duplicate or not reached, and only one of these.
  std::u16string NotReached;
  std::int64_t ItemsNotReached = 0;
  std::int32_t FoldersNotReached = 0;
};

struct MergeReport {
  bool TargetCreated = false;
  // An existing PST was opened to add to (MergeOptions::IntoPath); never removed afterwards.
  bool TargetAppended = false;
  std::u16string TargetError;
  // Why the new PST could not be written to the end (a full disk, a failing write); the run
  // ended there, and the file holds what its last commit holds.
  std::u16string TargetFailure;
  // The new PST was removed: no source could be opened, or the run ran out of memory before
  // anything was copied into it. Nothing is left behind that looks like a result.
  bool TargetRemoved = false;
  // The run ran out of memory (a failure the run reports as such, not a crash).
  bool OutOfMemory = false;
  // The permission bits of the new files (no more open than the most restrictive source, less the
  // umask), or of the file added to; what the run writes about them (the report) gets them too.
  std::uint32_t TargetMode = 0600;
  std::vector<SourceReport> Sources;  // one entry per source begun, in list order
  bool DryRun = false;                // nothing was to be written
  // Adding with SkipDuplicates: the items already in the file whose identities were read first.
  std::int64_t TargetItemsIndexed = 0;
  // Every new PST file of the run, in order: more than one when a size limit split it.
  std::vector<std::u16string> TargetFiles;

  // Totals over the sources: each adds up one count of SourceReport.
  template <typename Total = std::int64_t, typename Field>
  Total Sum(Field SourceReport::*count) const {
    Total sum = 0;
    for (const SourceReport& source : Sources) sum += source.*count;
    return sum;
  }
  std::int64_t Folders() const { return Sum(&SourceReport::Folders); }
  std::int64_t ItemsCopied() const { return Sum(&SourceReport::ItemsCopied); }
  std::int64_t ItemsNotCopied() const { return Sum(&SourceReport::ItemsNotCopied); }
  std::int64_t FoldersNotRead() const { return Sum(&SourceReport::FoldersNotRead); }
  std::int64_t ItemsFiltered() const { return Sum(&SourceReport::ItemsFiltered); }
  std::int64_t DuplicatesSkipped() const { return Sum(&SourceReport::DuplicatesSkipped); }
  std::int64_t SimilarKept() const { return Sum(&SourceReport::SimilarKept); }
  std::int64_t FoldersExcluded() const { return Sum(&SourceReport::FoldersExcluded); }
  std::int64_t ItemsToCopy() const { return Sum(&SourceReport::ItemsToCopy); }
  std::uint64_t BytesToCopy() const { return Sum<std::uint64_t>(&SourceReport::BytesToCopy); }
  std::int64_t ItemsNotReached() const { return Sum(&SourceReport::ItemsNotReached); }
  std::int64_t FoldersNotReached() const { return Sum(&SourceReport::FoldersNotReached); }
  std::int64_t ItemsDamaged() const;

  // How many sources have something to tell.
  std::int32_t SourcesNotRead() const;  // reading stopped part way
  std::int32_t SourcesDamaged() const;  // opening found damage
  // Sources begun that could not be opened (not those the run ended before).
  std::int32_t SourcesNotOpened() const;
  // Sources the run ended before beginning.
  std::int32_t SourcesNotReached() const;
  // Whether a target was made or opened to write into.
  bool TargetOpen() const { return TargetCreated || TargetAppended; }
};

}  // namespace zorvane::engine
