// The seam between the status page and the merge engine.
//
// The status page starts a run by calling a MergeRun function on a worker thread with the
// source paths, the options record, itself as the display, the stop flag and a password prompt.
// The function returns how the run ended; the status page then gets message 1319 with that
// outcome and shows the matching completion text. The engine plugs in by installing its run
// function with InstallMergeRun at start-up; until then the program's run reports that no
// engine is present. Tests install fakes.
//
// The run function is called on the worker thread; every display call and the password prompt
// block the worker until the user-interface thread has handled them. `stop_requested` is set by
// the user-interface thread and may be read at any time.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/merge_display.h"
#include "engine/merge_options.h"

namespace zorvane {

enum class MergeOutcome : int {
  kMerged = 0,            // every source opened and every item copied
  kStopped = 1,           // the user stopped the run
  kTargetNotCreated = 2,  // the new PST file could not be made
  kMergedWithErrors = 3,  // a source could not be opened or an item was not copied
};

// The text of the final message box for an outcome.
QString CompletionText(MergeOutcome outcome);

// Asks the user for the password of a protected source. Called on the worker thread; blocks
// until the user has answered. Nothing when the user declines.
class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  virtual std::optional<std::u16string> AskPassword(const std::u16string& pst_path) = 0;
};

struct MergeRunContext {
  std::vector<std::u16string> sources;  // full paths, in merge order
  const engine::MergeOptions* options = nullptr;
  engine::MergeDisplay* display = nullptr;
  const std::atomic<bool>* stop_requested = nullptr;
  PasswordPrompt* password_prompt = nullptr;

  bool StopRequested() const {
    return stop_requested && stop_requested->load(std::memory_order_relaxed);
  }
};

using MergeRun = std::function<MergeOutcome(const MergeRunContext&)>;

// The run used by every status page from now on; an empty function restores the default.
// User-interface thread, before a run starts.
void InstallMergeRun(MergeRun run);
MergeRun InstalledMergeRun();

// The default run of a build without the merge engine: logs that fact in red and ends with
// kTargetNotCreated.
MergeOutcome RunWithoutEngine(const MergeRunContext& context);

}  // namespace zorvane
