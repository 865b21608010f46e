// ReadEverything: reads every folder, message, recipient, attachment, embedded message and
// property value of a store, streaming large values, and counts what it saw.
//
// Used to check a file end to end (inspector, fuzzing, benchmarks, tests). Damaged items are
// counted and described, not fatal; only a store whose root cannot be read fails. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "pst/messaging/store.h"

namespace zorvane::pst {

struct WalkTotals {
  std::uint64_t folders = 0;
  std::uint64_t messages = 0;  // including associated and embedded ones
  std::uint64_t recipients = 0;
  std::uint64_t attachments = 0;
  std::uint64_t properties = 0;
  std::uint64_t value_bytes = 0;     // bytes of every property value, streamed
  std::vector<std::string> damaged;  // one line per item that could not be read
};

Result<WalkTotals> ReadEverything(const Store& store);

}  // namespace zorvane::pst
