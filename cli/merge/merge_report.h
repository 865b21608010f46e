// The machine-readable report of one command-line merge (--json): the new file, how the run
// ended, and per source whether it was opened (or why not), its folders and its items copied
// and not copied (and what the run did not reach when it ended early, with why), with totals and
// the run's duration. The report file gets the permission bits of the PST file it reports on.
//
// Call once the job has ended, on the thread that owns it.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/status.h"

namespace zorvane::engine {
class MergeJob;
}

namespace zorvane::cli {

struct MergeCommand;

void WriteMergeReport(std::ostream& out, const MergeCommand& command, const engine::MergeJob& job,
                      int exit_status, double seconds);
// Writes the report to `path` (replacing it); the error names the file.
Status SaveMergeReport(const std::string& path, const MergeCommand& command,
                       const engine::MergeJob& job, int exit_status, double seconds);

}  // namespace zorvane::cli
