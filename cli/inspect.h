// The commands of the zorvane-pst inspector (tree, dump, info), writing to the given streams so
// that tests can run them in-process. Each returns the process exit status: 0 on success, 1
// when the file cannot be read (the reason goes to `err`). Damaged folders and messages are
// reported on `err` and skipped; the rest of the file is still shown. Any thread.
#pragma once

#include <ostream>
#include <string>

namespace zorvane::cli {

int RunTree(const std::string& path, bool json, std::ostream& out, std::ostream& err);
// `folder` is a path of folder names below the root separated by "/" (empty: every folder).
int RunDump(const std::string& path, const std::string& folder, bool json, std::ostream& out,
            std::ostream& err);
int RunInfo(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace zorvane::cli
