// The commands of the zorvane-pst inspector (tree, dump, ls, info, check), writing to the given
// streams so that tests can run them in-process. Each returns the process exit status: 0 on
// success, 1 when the file cannot be read (the reason goes to `err`). Damaged folders and
// messages are reported on `err` and skipped; the rest of the file is still shown. A mail,
// contact or calendar file (or folder of them) is shown as the store a merge makes of it; `check`
// takes PST files only. Any thread.
//
// A folder path names folders below the top of the personal folders, separated by "/", each name
// compared trimmed and without regard to A-Z letter case, as the merge's --exclude-folder takes
// them ("Inbox/Old"). A path that names no folder there is taken from the root of the hierarchy,
// so that "Search Root" and the full "Top of Personal Folders/Inbox" still name their folders.
#pragma once

#include <ostream>
#include <string>

namespace zorvane::cli {

int RunTree(const std::string& path, bool json, std::ostream& out, std::ostream& err);
// `folder` is a folder path (empty: every folder); the folder and those below it are dumped.
int RunDump(const std::string& path, const std::string& folder, bool json, std::ostream& out,
            std::ostream& err);
// One line per item of the folder and those below it (empty: every folder): its folder, kind,
// date, sender, subject, stored size and attachment count, tab-separated; with `json` an array of
// objects. 1 also when an item or a folder's contents could not be read.
int RunList(const std::string& path, const std::string& folder, bool json, std::ostream& out,
            std::ostream& err);
int RunInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err);
// The format check: 0 when clean, 1 when it finds problems, 2 when the file cannot be opened or
// is no PST file at all.
int RunCheck(const std::string& path, bool strict, bool json, std::ostream& out, std::ostream& err);

}  // namespace zorvane::cli
