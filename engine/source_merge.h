// The merge of one source PST: open it, name its top folder in Join mode, count its folders,
// and merge each of its top-level folders into the target.
//
// Runs on the merge worker only. A source that cannot be opened gives one red log line and is
// skipped; nothing here ends the run. Join names are unique within a run, compared trimmed and
// without regard to A-Z letter case: the second "Personal Folders" becomes
// "Personal Folders(1)".
#pragma once

#include <string>

namespace zorvane::engine {

class MergeJob;

inline constexpr std::u16string_view kCannotOpenText = u"Can not open PST File.";
// For a path where no file exists, which opening would otherwise create.
inline constexpr std::u16string_view kSourceMissingText =
    u"Can not open PST File. The file does not exist.";
// A source read around damage, followed by its path and what was found.
inline constexpr std::u16string_view kSourceDamagedText = u"Source Damaged : ";

void MergeSourcePst(MergeJob& job, std::u16string path);

// Picks the top-folder name for a source in Join mode, makes it the job's JoinFolderName and
// adds it to UsedJoinNames.
std::u16string MakeUniqueJoinName(MergeJob& job, std::u16string name);
bool IsJoinNameUsed(const MergeJob& job, const std::u16string& name);

// The Join name for a store without a name: the file's name without its extension, trimmed, or
// "Unknown".
std::u16string JoinNameFromPath(const std::u16string& path);

}  // namespace zorvane::engine
