// The copy of one source folder and, recursively, everything below it.
//
// For each folder: the Merge Contacts filter, the start line, the matching target folder
// (created when missing), every item copied into it as a new item, the folder bar, the end line,
// then its subfolders in collection order. Folder paths and class paths carry the names and
// class texts from the top of the source store down, separated by the path tag; the display path
// shows each tag as a backslash. Runs on the merge worker only; it checks the stop flag before
// every item and every subfolder.
//
// Copies are committed every few seconds and at the end of each source, and counted only once
// committed, so the report never claims an item the new file does not hold. A failure to
// write the target ends the run; a source that changes or fails to read ends that source; an
// item that cannot be copied, or whose source blocks are damaged, is named in the log with its
// folder, subject and cause.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"
#include "store/dispatch_handle.h"

namespace zorvane::engine {

class MergeJob;

// Class text of a folder whose own class cannot be read.
inline constexpr std::u16string_view kUnreadableClassText = u"IPM.NOTE";

void MergeFolder(MergeJob& job, const store::DispatchHandle& folder, std::u16string folder_path,
                 std::u16string class_path);
// Copies the folder's items into the matching target folder. Always 0.
int CopyFolderItems(MergeJob& job, const store::DispatchHandle& folder, std::u16string folder_path,
                    std::u16string class_path);
// Copies the items kept directly in a source's top folder, which the folder walk never visits:
// in Join mode into the source's own top folder of the target, otherwise into the target's top
// folder. Does nothing, and logs nothing, when the top folder holds no items.
void CopyTopFolderItems(MergeJob& job, const store::DispatchHandle& top);
// The item counter text: Process "5" Items From "120".
std::u16string FormatItemCount(std::int32_t done, std::int32_t total);
// Logs, in red, that what the folder `where` (its display path) holds could not be listed and
// why, and counts it in the report.
void ReportFolderNotRead(MergeJob& job, const std::u16string& where, const std::u16string& why);
// A failure's text for the log, or a plain "no reason" when the library gave none.
std::u16string FailureText(const Status& status);
// The folder path as shown to the user, each tag replaced by the options' folder separator (a
// backslash when the job has no options).
std::u16string DisplayPath(const MergeJob& job, const std::u16string& folder_path);

}  // namespace zorvane::engine
