// CopyStoreContents: copies the folders and messages of a store's top of personal folders into
// a store being written, under the same folder paths: what "copy every message of this PST
// into that one" means for tests, benchmarks and the inspector's copy command.
//
// Folders are matched by name below the target's top folder and created when missing, with
// the source's container class. A message or folder that cannot be read is counted and named
// in the result, and the copy goes on. The progress callback is called after every message and
// may stop the run by returning false. One thread at a time, like the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "pst/messaging/message_copy.h"

namespace zorvane::pst {

struct StoreCopyResult {
  std::uint64_t folders = 0;
  std::uint64_t messages = 0;
  std::vector<std::string> failures;  // one line per folder or message that was not copied
  bool stopped = false;
};

struct StoreCopyOptions {
  // Also the associated (hidden) contents of each folder.
  bool associated = false;
  std::function<bool(const StoreCopyResult&)> progress;
};

// Copies everything below `source`'s top of personal folders (messages directly in it too)
// into `target`'s.
Result<StoreCopyResult> CopyStoreContents(const Store& source, PstWriter& target,
                                          const StoreCopyOptions& options = {});

}  // namespace zorvane::pst
