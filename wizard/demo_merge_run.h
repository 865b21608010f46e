// A stand-in merge run for tests and the screenshot driver: it walks the sources the way the
// merge engine does (log lines, labels, bars, stop checks, password prompt) without reading or
// writing any PST file. A source counts as failed when it cannot be read as a file.
// The returned function is called on the worker thread like any MergeRun.
#pragma once

#include <chrono>

#include "wizard/merge_run.h"

namespace zorvane {

struct DemoRunPlan {
  int folders_per_source = 3;
  int items_per_folder = 4;
  std::chrono::milliseconds item_delay{0};
  // Ask for a password before each source whose file name contains "password".
  bool ask_passwords = true;
  // Stop after the first item and wait (up to a minute) until the user stops the run.
  bool wait_for_stop = false;
};

MergeRun MakeDemoMergeRun(DemoRunPlan plan = {});

}  // namespace zorvane
