// Replays the fuzz corpus of contact and calendar files: every file converts without error into
// a store that passes the strict check, and what Outlook cannot hold is reported, not dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pst/messaging/pst_check.h"
#include "tests/pst_writer/writer_fixture.h"
#include "tests/sources_pim/pim_store.h"

namespace zorvane::sources {
namespace {

TEST(PimCorpus, EveryFileConvertsIntoACleanStoreAndReportsWhatItCouldNotHold) {
  pst::testing::ScratchFolder dir;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(ZORVANE_SOURCE_DIR) / "fuzz/corpus_pim")) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string out = dir.File(std::filesystem::path(file).filename().string() + ".pst");
    testing::Written written;
    Status s = testing::WritePimFiles(out, {file}, &written);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(pst::testing::Joined(pst::CheckPst(out, {.strict = true})), "");
  }
  // The calendars' reports, all of them together.
  testing::Written written;
  std::vector<std::string> calendars;
  std::copy_if(files.begin(), files.end(), std::back_inserter(calendars),
               [](const std::string& f) { return f.ends_with(".ics"); });
  ASSERT_TRUE(testing::WritePimFiles(dir.File("all.pst"), calendars, &written).ok());
  const std::string all = pst::testing::Joined(written.damage);
  for (const char* expected :
       {"\"Hourly forever\" was written as single appointments",
        "only the last 2000 occurrences up to two years ahead",
        "\"Leap day\" was written as single", "time zone \"Nowhere/Special\" is unknown",
        "RECURRENCE-ID) that is no occurrence", "an extra date (RDATE) of the series \"Series\"",
        "no BEGIN:VCALENDAR line", "could not be parsed"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
  }
}

}  // namespace
}  // namespace zorvane::sources
