// zorvane-merge as a program when things go wrong: a full disk at many points of a real merge,
// a report path that names a source or the new file, sources that are pipes, empty, damaged or
// named with bytes that are not UTF-8. In every case the exit status, the log and the JSON report
// say what the new file really holds, as an independent reader (pypff) counts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "pst/messaging/pst_check.h"
#include "tests/support/files.h"
#include "tests/support/generate.h"
#include "tests/support/process.h"
#include "tests/support/readers.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
const std::string kCount = ZORVANE_SOURCE_DIR "/tests/cli/merge/pypff_count.py";

// The messages pypff finds in a PST, or -1 when it cannot read it.
long PypffCount(const std::string& file, const std::string& folder) {
  std::string out;
  if (RunProgram(kPython, {kCount, file}, folder, &out) != 0) return -1;
  return std::stol(out);
}

// A number from the report, e.g. Field(report, "items_copied") for the first such field after
// "totals".
long Total(const std::string& report, const std::string& field) {
  const std::size_t totals = report.find("\"totals\"");
  const std::string key = "\"" + field + "\":";
  const std::size_t at = report.find(key, totals == std::string::npos ? 0 : totals);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + key.size()));
}

bool ValidJson(const std::string& file, const std::string& folder) {
  return RunProgram(kPython, {"-m", "json.tool", file}, folder) == 0;
}

// A full disk (the file size limit of the process, whose signal is ignored so that writes fail
// with EFBIG) at many points of one merge. Whatever the point, the run never claims success
// with loss, and the counts it reports are what the file holds.
TEST(MergeFaultTest, AFullDiskAtAnyPointIsReportedAndTheCountsAreTrue) {
  if (!HavePypff()) GTEST_SKIP() << "pypff is not installed";
  TestFolder folder;
  Generate({.out_path = folder / "a.pst", .messages = 120, .attachments_mb = 3, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 120, .attachments_mb = 3, .seed = 2});
  const std::vector<std::string> base = {"--mode",       "merge", "--target-folder", folder.path(),
                                         "--store-name", "Full",  "--json"};

  std::string out, err;
  std::vector<std::string> args = base;
  args.insert(args.end(), {"full.json", "--pst-name", "full", "a.pst", "b.pst"});
  ASSERT_EQ(RunProgram(kMerge, args, folder.path(), &out, &err), 0) << out << err;
  const long all = PypffCount(folder / "full.pst", folder.path());
  ASSERT_EQ(all, 240);
  const auto full_size = std::filesystem::file_size(folder / "full.pst");

  ::signal(SIGXFSZ, SIG_IGN);  // inherited by the children: a write past the limit fails
  constexpr int kPoints = 16;
  for (int point = 0; point < kPoints; ++point) {
    const std::uint64_t limit = 64 * 1024 + full_size * point / kPoints;
    const std::string name = "t" + std::to_string(point);
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    std::vector<std::string> limited = {"--fsize=" + std::to_string(limit), kMerge};
    limited.insert(limited.end(), base.begin(), base.end());
    limited.insert(limited.end(), {name + ".json", "--pst-name", name, "a.pst", "b.pst"});
    const int status = RunProgram("/usr/bin/prlimit", limited, folder.path(), &out, &err);
    const std::string report = ReadWholeFile(folder / (name + ".json"));
    ASSERT_TRUE(ValidJson(folder / (name + ".json"), folder.path())) << report;
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("merged successfully"), std::string::npos) << out;
    EXPECT_NE((out + err).find("File too large"), std::string::npos) << out << err;
    const std::string target = folder / (name + ".pst");
    if (report.find("\"target_created\":true") == std::string::npos) {
      EXPECT_EQ(status, 2);
      EXPECT_FALSE(std::filesystem::exists(target));
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Total(report, "items_copied"), PypffCount(target, folder.path())) << report;
    // The file is whole as of its last commit, maps and header included.
    EXPECT_EQ(pst::CheckPst(target, {.strict = true}), std::vector<std::string>{});
  }
  ::signal(SIGXFSZ, SIG_DFL);
}

TEST(MergeFaultTest, AReportThatWouldReplaceASourceOrTheNewFileIsRefusedFirst) {
  TestFolder folder;
  Generate({.out_path = folder / "a.pst", .messages = 5, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 5, .seed = 2});
  const auto size = std::filesystem::file_size(folder / "a.pst");
  std::filesystem::create_symlink(folder / "a.pst", folder / "link.json");
  for (const std::string& report : {std::string("a.pst"), std::string("./b.pst"),
                                    std::string("link.json"), std::string("t.pst")}) {
    std::string out, err;
    EXPECT_EQ(RunProgram(kMerge,
                         {"--target-folder", folder.path(), "--pst-name", "t", "--store-name", "T",
                          "--json", report, "a.pst", "b.pst"},
                         folder.path(), &out, &err),
              2)
        << report;
    EXPECT_NE(err.find("would replace"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(folder / "t.pst")) << report;
  }
  EXPECT_EQ(std::filesystem::file_size(folder / "a.pst"), size);
}

TEST(MergeFaultTest, SourcesThatAreNotRegularFilesOrCannotBeOpened) {
  TestFolder folder;
  Generate({.out_path = folder / "a.pst", .messages = 5, .seed = 1});
  ASSERT_EQ(::mkfifo((folder / "pipe.pst").c_str(), 0600), 0);
  std::filesystem::create_symlink("loop2.pst", folder / "loop1.pst");
  std::filesystem::create_symlink("loop1.pst", folder / "loop2.pst");
  struct Case {
    std::string source;
    std::string said;
  };
  for (const Case& c : {Case{"pipe.pst", "not a regular file"},
                        Case{"loop1.pst", "Too many levels of symbolic links"}}) {
    std::string out, err;
    EXPECT_EQ(RunProgram(kMerge,
                         {"--target-folder", folder.path(), "--pst-name", "t", "--store-name", "T",
                          "a.pst", c.source},
                         folder.path(), &out, &err),
              2);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(folder / "t.pst"));
  }

  // No source can be opened (an empty file is no PST): nothing merged, and nothing left behind.
  std::ofstream(folder / "empty.pst").close();
  std::string out, err;
  EXPECT_EQ(RunProgram(kMerge,
                       {"--target-folder", folder.path(), "--pst-name", "t", "--store-name", "T",
                        "--json", "r.json", "empty.pst"},
                       folder.path(), &out, &err),
            2);
  EXPECT_NE(out.find("PST files have not been merged. Please see the log."), std::string::npos)
      << out;
  EXPECT_NE((out + err).find("was removed"), std::string::npos) << out << err;
  EXPECT_FALSE(std::filesystem::exists(folder / "t.pst"));
  EXPECT_NE(ReadWholeFile(folder / "r.json").find("\"target_removed\":true"), std::string::npos);
}

TEST(MergeFaultTest, PathsThatAreNotUtf8TravelAsBytes) {
  TestFolder folder;
  Generate({.out_path = folder / "bad\xff.pst", .messages = 5, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 5, .seed = 2});
  std::string out, err;
  EXPECT_EQ(RunProgram(kMerge,
                       {"--target-folder", folder / "tdir\xff", "--pst-name", "t", "--store-name",
                        "T", "--json", "r\xfe.json", "bad\xff.pst", "b.pst"},
                       folder.path(), &out, &err),
            0)
      << out << err;
  EXPECT_TRUE(std::filesystem::exists(folder / "tdir\xff" + std::string("/t.pst")));
  const std::string report = folder / "r\xfe.json";
  ASSERT_TRUE(ValidJson(report, folder.path())) << ReadWholeFile(report);
  const std::string text = ReadWholeFile(report);
  EXPECT_NE(text.find("\"path_bytes\":\""), std::string::npos) << text;
  EXPECT_NE(text.find("626164ff2e707374\""), std::string::npos) << text;  // "bad\xff.pst"
  EXPECT_NE(text.find("\"items_copied\":10"), std::string::npos) << text;
}

// A source block whose checksum fails: the item is copied as read, but named as damaged, and the
// run ends with errors.
TEST(MergeFaultTest, ADamagedSourceItemIsCopiedAndReported) {
  const std::string sample = SamplePath("thirdparty-mailbox.pst");
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "sample PSTs not found";
  TestFolder folder;
  std::filesystem::copy_file(sample, folder / "x.pst");
  {
    std::fstream file(folder / "x.pst", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0xa4e50);
    file.put('\x5a');
  }
  Generate({.out_path = folder / "b.pst", .messages = 5, .seed = 2});
  std::string out, err;
  EXPECT_EQ(RunProgram(kMerge,
                       {"--target-folder", folder.path(), "--pst-name", "t", "--store-name", "T",
                        "--json", "r.json", "x.pst", "b.pst"},
                       folder.path(), &out, &err),
            1)
      << out << err;
  EXPECT_NE((out + err).find("Item Damaged : "), std::string::npos) << out << err;
  EXPECT_NE(out.find("merged with errors"), std::string::npos) << out;
  const std::string report = ReadWholeFile(folder / "r.json");
  EXPECT_GE(Total(report, "items_damaged"), 1) << report;
}

// A source cut short before the run (its index rebuilt from the pages left) reads as a store with
// fewer items: the run says what was found and never ends "merged successfully".
TEST(MergeFaultTest, ASourceReadAroundDamageIsReported) {
  TestFolder folder;
  Generate({.out_path = folder / "cut.pst", .messages = 400, .attachments_mb = 4, .seed = 1});
  Generate({.out_path = folder / "b.pst", .messages = 5, .seed = 2});
  std::filesystem::resize_file(folder / "cut.pst",
                               std::filesystem::file_size(folder / "cut.pst") / 3);
  std::string out, err;
  EXPECT_EQ(RunProgram(kMerge,
                       {"--target-folder", folder.path(), "--pst-name", "t", "--store-name", "T",
                        "--json", "r.json", "b.pst", "cut.pst"},
                       folder.path(), &out, &err),
            1)
      << out << err;
  EXPECT_NE(err.find("Source Damaged : " + (folder / "cut.pst")), std::string::npos) << err;
  EXPECT_NE(err.find("shorter than its header says"), std::string::npos) << err;
  EXPECT_NE(out.find("merged with errors"), std::string::npos) << out;
  EXPECT_TRUE(ValidJson("r.json", folder.path()));
  EXPECT_NE(ReadWholeFile(folder / "r.json").find("\"damage\":[\""), std::string::npos);
}

}  // namespace
}  // namespace zorvane::testing
