// Replays the fuzz corpus of contact and calendar files: every file converts without error into
// a store that passes the strict check, and what Outlook cannot hold is reported, not dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "pst/messaging/pst_check.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/sources/pim/pim_store.h"
#include "tests/support/scratch.h"

namespace zorvane::sources {
namespace {

TEST(PimCorpus, EveryFileConvertsIntoACleanStoreAndReportsWhatItCouldNotHold) {
  zorvane::testing::TestFolder dir;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(ZORVANE_SOURCE_DIR) / "fuzz/corpus_pim")) {
    files.push_back(entry.path().string());
  }
  // Directory iteration has no fixed order; sorting keeps the order of conversion, and so of the
  // reports, the same from run to run.
  std::sort(files.begin(), files.end());
  // Without this an empty corpus directory would let the loop pass without testing anything.
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // The whole file name is kept, extension included, so two files that differ only in extension
    // do not write to the same store.
    const std::string out = dir.File(std::filesystem::path(file).filename().string() + ".pst");
    testing::Written written;
    Status s = testing::WritePimFiles(out, {file}, &written);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(pst::testing::Joined(pst::CheckPst(out, {.strict = true})), "");
  }
  // The calendars' reports, all of them together.
  testing::Written written;
  // The second pass puts all calendars into one store, because a given message need only come from
  // one of them.
  std::vector<std::string> calendars;
  std::copy_if(files.begin(), files.end(), std::back_inserter(calendars),
               [](const std::string& f) { return f.ends_with(".ics"); });
  ASSERT_TRUE(testing::WritePimFiles(dir.File("all.pst"), calendars, &written).ok());
  const std::string all = pst::testing::Joined(written.damage);
  // These are fragments of the messages, so a change of wording in the converter has to be
  // followed here.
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

namespace zorvane::sources {
namespace {

// pst-extractor (npm, in tools/readers) lists every converted item, attachments included.
TEST(PimCorpus, PstExtractorReadsEveryConvertedItem) {
  const std::string readers = std::string(ZORVANE_SOURCE_DIR) + "/tools/readers";
  if (!std::filesystem::exists(readers + "/node_modules/pst-extractor/package.json") ||
      !pst::testing::HaveTool("node")) {
    GTEST_SKIP() << "pst-extractor is not installed (scripts/install-deps puts it in " << readers
                 << ")";
  }
  zorvane::testing::TestFolder dir;
  std::vector<std::string> files;
  const auto data = std::filesystem::path(ZORVANE_SOURCE_DIR) / "tests/sources/pim/data";
  // Order does not matter here, as only totals and the presence of two attachments are compared.
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    files.push_back(entry.path().string());
  }
  const std::string out = dir.File("all.pst");
  testing::Written written;
  ASSERT_TRUE(testing::WritePimFiles(out, files, &written).ok());
  int total = 0;
  // The number of items the converter says it wrote, over all folders, is what the outside reader
  // must list.
  for (const auto& [folder, n] : written.counts) total += n;
  // If the reader hangs, timeout ends it with a nonzero status and the assertion below fails
  // instead of the test run stalling.
  auto r = pst::testing::Run("timeout 120 node '" + readers + "/pst_listing.js' '" + out +
                             "' 'Top of Personal Folders'");
  ASSERT_EQ(r.status, 0) << r.output;
  int listed = 0;
  std::istringstream lines(r.output);
  // Each item is a line that begins with "M "; the comparison adds 1 for such a line and 0 for
  // others.
  for (std::string line; std::getline(lines, line);) listed += line.rfind("M ", 0) == 0;
  EXPECT_EQ(listed, total) << r.output;
  EXPECT_NE(r.output.find("attachments=[ContactPicture.jpg:"), std::string::npos);
  EXPECT_NE(r.output.find("attachments=[agenda.txt:"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::sources
