// Before an append with SkipDuplicates: the identities of the items the PST file already holds,
// entered into the job's duplicate index, so that a source's item already in its target folder
// is skipped like one copied earlier in the run.
//
// The file is opened read-only in a session of its own, the way sources are opened (passwords
// included), its folders walked from the top folder of the personal folders down, and closed
// again before the append opens it for writing (and locks it). Each item is keyed by its target
// folder's tagged path exactly as the folder copy keys the items it places there; the top
// folder's own items under the store's name. Progress goes to the display as for a source; a
// stop ends the walk. The index keeps 16 bytes an identity, so the file's items add to it what
// as many copied items would.
//
// In Join mode every source is placed in a new top folder whose name no folder of the file has,
// so no item of the file can share a target folder with a copy: nothing is read then.
//
// Runs on the merge worker.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace zorvane::engine {

class MergeJob;

// What the file looked like when it was read, to tell whether it changed before the append
// locked it.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// Zero for a file that cannot be looked at.
FileStamp StampOf(platform::FileSystem& fs, const std::u16string& path);

// Reads the items of the options' IntoPath into the duplicate index (see above). False when the
// run must end before anything is written: stopped, or the file could not be read (the report's
// TargetError then says why).
bool SeedDuplicatesFromTarget(MergeJob& job);

// For a dry run adding to IntoPath: the names of its top folders (Join folders take others) and,
// with SkipDuplicates, its items, as a real run would read them. False as above.
bool ReadIntoTargetForDryRun(MergeJob& job);

}  // namespace zorvane::engine
