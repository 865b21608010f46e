// Helpers of the copy tests: copying a whole sample into a new PST and listing what the
// independent readers see in a file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pst/messaging/store_copy.h"
#include "tests/pst/messaging/writer/writer_fixture.h"

namespace zorvane::pst::testing {

// Copies everything below `source`'s top folder into a new PST at `target`.
inline StoreCopyResult CopyWholeStore(const Store& source, const std::string& target) {
  auto writer = PstWriter::Create(target, NamedStore("Copy"));
  EXPECT_TRUE(writer.ok()) << writer.message();
  if (!writer.ok()) return {};
  auto copied = CopyStoreContents(source, **writer);
  EXPECT_TRUE(copied.ok()) << copied.message();
  Status closed = (*writer)->Close();
  EXPECT_TRUE(closed.ok()) << closed.message();
  return copied.ok() ? *copied : StoreCopyResult{};
}

// The name of the store's top of personal folders, as the readers show it.
inline std::string TopFolderName(const Store& store) {
  Nid top = format::kNidRootFolder;
  if (auto id = store.ipm_subtree_entry_id()) top = store.NidFromEntryId(*id);
  auto folder = store.OpenFolder(top);
  return folder.ok() ? folder->name() : "";
}

}  // namespace zorvane::pst::testing
