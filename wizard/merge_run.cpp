/*
 * Keeps one process-wide run function for whoever starts a merge, with a fallback that logs and
 * fails when none is installed, and words each outcome for the user.
 */
#include "wizard/merge_run.h"

namespace zorvane {
namespace {
MergeRun& Installed() {
  static MergeRun run;
  return run;
}
}  // namespace

QString CompletionText(MergeOutcome outcome) {
  switch (outcome) {
    case MergeOutcome::kMerged:
      return QStringLiteral("PST files have been merged successfully.");
    case MergeOutcome::kStopped:
      return QStringLiteral("Process stop by user.");
    case MergeOutcome::kTargetNotCreated:
      return QStringLiteral("PST files have not been merged. Please see the log.");
    case MergeOutcome::kMergedWithErrors:
      // Leaves the switch so that the final return also serves a value outside the enum.
      break;
  }
  return QStringLiteral("PST files have been merged with errors. Please see the log.");
}

void InstallMergeRun(MergeRun run) { Installed() = std::move(run); }

// Returns a copy, so a run already fetched is unaffected by a later install.
MergeRun InstalledMergeRun() {
  if (Installed()) return Installed();
  return &RunWithoutEngine;
}

MergeOutcome RunWithoutEngine(const MergeRunContext& context) {
  if (context.display)
    context.display->AppendLog(u"The merge engine is not part of this build; nothing was merged.",
                               engine::kLogRed);
  return MergeOutcome::kTargetNotCreated;
}

}  // namespace zorvane
