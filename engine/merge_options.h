// The merge-options record: what the user chose on the options page, read by the merge job.
//
// One record exists per wizard (the options page owns it); the command-line merger fills its
// own. The job only reads it, on its worker thread, while the record's owner leaves it alone.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::engine {

enum MergeMode : std::int32_t {
  MergeModeJoin = 0,      // "Join": each source gets a top folder of its own
  MergeModeMerge = 1,     // "Merge": folders of all sources poured into same-named folders
  MergeModeContacts = 2,  // "Merge Contacts": like Merge, contact folders only
};

struct MergeOptions {
  std::u16string TargetFolder;
  std::u16string PstName;
  std::u16string StoreName;
  std::u16string Password;
  std::int32_t Mode = MergeModeJoin;
  // When set, the merge adds to this existing PST instead of creating a new one (TargetFolder,
  // PstName and StoreName are then not used; Password is the existing store's).
  std::u16string IntoPath;
};

}  // namespace zorvane::engine
