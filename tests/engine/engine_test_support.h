// Shared set-up for the engine's tests: a temporary folder, the fake store library, a recording
// display, merge options pointing into the folder, and a job over them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/apartment.h"
#include "com/text.h"
#include "engine/merge_job.h"
#include "store/target_folder.h"
#include "tests/fakes/fake_store_library.h"
#include "tests/fakes/recording_display.h"
#include "tests/support/scratch.h"

namespace zorvane::engine {

using Element = fakes::RecordingDisplay::Element;
using LogLine = fakes::RecordingDisplay::LogLine;

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    options_.TargetFolder = com::Utf8ToUtf16(folder_.path());
    options_.PstName = u"Merged";
    options_.StoreName = u"Merged Store";
    options_.Mode = MergeModeMerge;
    job_.Options = &options_;
  }

  std::u16string PathOf(const std::string& name) { return com::Utf8ToUtf16(folder_ / name); }
  std::u16string TargetPath() { return PathOf("Merged.pst"); }

  // A source store with a file on disk, listed for the next run.
  fakes::FakeStore& AddSource(const std::string& file, std::u16string store_name) {
    fakes::FakeStore& store = library_.AddStore(PathOf(file), std::move(store_name));
    job_.SourceList.push_back(store.Path);
    return store;
  }

  // Runs the job to its end, as a front end would.
  MergeOutcome Run() {
    EXPECT_TRUE(job_.Start());
    job_.Finish();
    return job_.Outcome();
  }

  fakes::FakeFolder& TargetRoot() {
    fakes::FakeStore* store = library_.FindStore(TargetPath());
    EXPECT_NE(store, nullptr);
    return *store->Root;
  }

  testing::TestFolder folder_;
  fakes::FakeStoreLibrary library_;
  fakes::RecordingDisplay display_;
  MergeOptions options_;
  MergeJob job_{display_};
};

inline std::u16string Tagged(std::initializer_list<std::u16string_view> names) {
  std::u16string path;
  for (std::u16string_view name : names) {
    if (!path.empty()) path += store::kPathTag;
    path += name;
  }
  return path;
}

}  // namespace zorvane::engine
