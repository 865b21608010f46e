// zorvane-merge --into as a program: in every mode a generated store gains two others and
// keeps all it held, as pypff and pst-extractor read it; each kind of target is refused before
// a byte of it changes; a full disk during an append leaves the file valid with its old items.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_writer.h"
#include "tests/cli/merge/into/into_fixture.h"
#include "tests/support/process.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kLister = ZORVANE_SOURCE_DIR "/tools/readers/pst_listing.js";
const std::string kExtractor = ZORVANE_SOURCE_DIR "/tools/readers/node_modules/pst-extractor";

std::optional<std::string> NodeProgram() {
  for (const char* path : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

// pst-extractor's message lines, "M path<TAB>fields"; empty when the reader is not installed.
std::optional<std::vector<std::string>> ExtractorMessages(const std::string& file,
                                                          const std::string& top,
                                                          const std::string& work) {
  const auto node = NodeProgram();
  if (!node || !std::filesystem::exists(kExtractor + "/package.json")) return std::nullopt;
  std::string out, err;
  EXPECT_EQ(RunProgram("/usr/bin/timeout", {"120", *node, kLister, file, top}, work, &out, &err), 0)
      << err;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("M ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

struct ModeCase {
  const char* mode;
};

class MergeIntoModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(MergeIntoModes, OldItemsStayAndNewOnesAreComplete) {
  if (!HavePypff()) GTEST_SKIP() << "pypff is not installed";
  TestFolder folder;
  Generate({.out_path = folder / "a.pst",
            .messages = 40,
            .attachments_mb = 1,
            .contacts = 3,
            .seed = 1,
            .store_name = "A"});
  Generate({.out_path = folder / "b.pst",
            .messages = 30,
            .attachments_mb = 1,
            .contacts = 3,
            .seed = 2,
            .store_name = "B"});
  Generate(
      {.out_path = folder / "c.pst", .messages = 25, .contacts = 3, .seed = 3, .store_name = "C"});
  const auto a = PypffMessages(folder / "a.pst", folder.path());
  const auto b = PypffMessages(folder / "b.pst", folder.path());
  const auto c = PypffMessages(folder / "c.pst", folder.path());
  const auto a_js = ExtractorMessages(folder / "a.pst", "Top of Personal Folders", folder.path());
  const auto b_js = ExtractorMessages(folder / "b.pst", "Top of Personal Folders", folder.path());
  const auto c_js = ExtractorMessages(folder / "c.pst", "Top of Personal Folders", folder.path());

  for (const char* source : {"b.pst", "c.pst"}) {
    std::string out, err;
    EXPECT_EQ(RunProgram(kMerge,
                         {"--mode", GetParam().mode, "--quiet", "--json", "r.json", "--into",
                          "a.pst", source},
                         folder.path(), &out, &err),
              0)
        << out << err;
    const std::string report = ReadWholeFile(folder / "r.json");
    EXPECT_NE(report.find("\"target_appended\":true"), std::string::npos) << report;
  }
  EXPECT_EQ(pst::CheckPst(folder / "a.pst", {.strict = true}), std::vector<std::string>{});

  // pypff: every old line as it was (the folders A had keep their paths in every mode), and
  // every item of B and C, by subject and attachment sizes, wherever the mode put it.
  const auto after = PypffMessages(folder / "a.pst", folder.path());
  EXPECT_TRUE(ContainsAll(after, a));
  EXPECT_EQ(Fields(after), Fields(Concat({a, b, c})));
  if (a_js && b_js && c_js) {
    const auto after_js =
        ExtractorMessages(folder / "a.pst", "Top of Personal Folders", folder.path());
    ASSERT_TRUE(after_js.has_value());
    EXPECT_TRUE(ContainsAll(*after_js, *a_js));
    EXPECT_EQ(Fields(*after_js), Fields(Concat({*a_js, *b_js, *c_js})));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, MergeIntoModes,
                         ::testing::Values(ModeCase{"join"}, ModeCase{"merge"}),
                         [](const auto& info) { return std::string(info.param.mode); });

// A second append of the same sources with --skip-duplicates. Merge mode: the items already in
// the file are read first, so it adds nothing and the file stays byte for byte as it was; the
// dry run predicts exactly that. Join mode: every source goes into a new top folder, which no
// item of the file shares, so the second append adds the sources again under new names, and
// only duplicates within what it adds would be skipped.
TEST_P(MergeIntoModes, ASecondAppendWithSkipDuplicates) {
  if (!HavePypff()) GTEST_SKIP() << "pypff is not installed";
  const std::string mode = GetParam().mode;
  TestFolder folder;
  Generate({.out_path = folder / "a.pst",
            .messages = 40,
            .attachments_mb = 1,
            .contacts = 3,
            .seed = 1,
            .store_name = "A"});
  Generate({.out_path = folder / "b.pst",
            .messages = 30,
            .attachments_mb = 1,
            .contacts = 3,
            .seed = 2,
            .store_name = "B"});
  Generate(
      {.out_path = folder / "c.pst", .messages = 25, .contacts = 3, .seed = 3, .store_name = "C"});
  const auto b = PypffMessages(folder / "b.pst", folder.path());
  const auto c = PypffMessages(folder / "c.pst", folder.path());
  const long added = static_cast<long>(b.size() + c.size());
  std::string out, err;
  ASSERT_EQ(RunProgram(kMerge, {"--mode", mode, "--quiet", "--into", "a.pst", "b.pst", "c.pst"},
                       folder.path(), &out, &err),
            0)
      << out << err;
  const auto first = PypffMessages(folder / "a.pst", folder.path());
  const std::string bytes = ReadWholeFile(folder / "a.pst");

  ASSERT_EQ(RunProgram(kMerge,
                       {"--mode", mode, "--skip-duplicates", "--dry-run", "--json", "dry.json",
                        "--into", "a.pst", "b.pst", "c.pst"},
                       folder.path(), &out, &err),
            0)
      << out << err;
  const std::string dry = ReadWholeFile(folder / "dry.json");
  ASSERT_EQ(RunProgram(kMerge,
                       {"-v", "--mode", mode, "--skip-duplicates", "--json", "r.json", "--into",
                        "a.pst", "b.pst", "c.pst"},
                       folder.path(), &out, &err),
            0)
      << out << err;
  const std::string report = ReadWholeFile(folder / "r.json");
  EXPECT_EQ(pst::CheckPst(folder / "a.pst", {.strict = true}), std::vector<std::string>{});
  const auto second = PypffMessages(folder / "a.pst", folder.path());
  if (mode == "merge") {
    EXPECT_NE(out.find("Items Already In The PST File : " + std::to_string(first.size())),
              std::string::npos)
        << out;
    EXPECT_EQ(Total(report, "items_copied"), 0) << report;
    EXPECT_EQ(Total(report, "duplicates_skipped"), added) << report;
    EXPECT_NE(report.find("\"target_items_indexed\":" + std::to_string(first.size())),
              std::string::npos)
        << report;
    EXPECT_EQ(Total(dry, "items_to_copy"), 0) << dry;
    EXPECT_EQ(Total(dry, "duplicates_skipped"), added) << dry;
    EXPECT_EQ(second, first);
    EXPECT_TRUE(ReadWholeFile(folder / "a.pst") == bytes);
  } else {
    EXPECT_EQ(Total(report, "items_copied"), added) << report;
    EXPECT_EQ(Total(report, "duplicates_skipped"), 0) << report;
    EXPECT_EQ(Total(dry, "items_to_copy"), added) << dry;
    EXPECT_EQ(Total(dry, "duplicates_skipped"), 0) << dry;
    EXPECT_TRUE(ContainsAll(second, first));
    EXPECT_EQ(Fields(second), Fields(Concat({first, b, c})));
    const auto folders = PypffFolders(folder / "a.pst", folder.path());
    for (const char* name : {"B(1)", "C(1)"}) {
      EXPECT_EQ(std::count(folders.begin(), folders.end(),
                           std::string("Top of Personal Folders/") + name),
                1)
          << name;
    }
  }
}

TEST(MergeIntoTest, JoinFoldersTakeNamesNotYetInTheFile) {
  TestFolder folder;
  Generate(
      {.out_path = folder / "a.pst", .messages = 5, .contacts = 3, .seed = 1, .store_name = "A"});
  Generate(
      {.out_path = folder / "b.pst", .messages = 5, .contacts = 3, .seed = 2, .store_name = "B"});
  for (int run = 0; run < 2; ++run) {
    std::string out, err;
    ASSERT_EQ(
        RunProgram(kMerge, {"--quiet", "--into", "a.pst", "b.pst"}, folder.path(), &out, &err), 0)
        << err;
  }
  const auto folders = PypffFolders(folder / "a.pst", folder.path());
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "Top of Personal Folders/B"), 1);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "Top of Personal Folders/B(1)"), 1);
}

// Each target that must be refused: exit 2, the reason said, and the file not changed at all.
TEST(MergeIntoTest, TargetsThatAreRefusedStayUntouched) {
  TestFolder folder;
  Generate(
      {.out_path = folder / "b.pst", .messages = 5, .contacts = 3, .seed = 2, .store_name = "B"});
  Generate({.out_path = folder / "plain.pst",
            .messages = 5,
            .contacts = 3,
            .seed = 4,
            .store_name = "Plain"});
  {
    pst::PstCreateOptions options;
    options.display_name = "Locked";
    options.password = "s3cret";
    auto writer = pst::PstWriter::Create(folder / "protected.pst", options);
    ASSERT_TRUE(writer.ok()) << writer.message();
    ASSERT_TRUE((*writer)->Close().ok());
  }
  std::ofstream(folder / "wrong.txt") << "nope\n";
  std::ofstream(folder / "junk.pst") << "not a PST file at all";
  const std::string samples = ZORVANE_SAMPLES_DIR;
  struct Case {
    std::string name;
    std::string sample;  // copied to t.pst, when set
    std::string target;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"ansi", "outlook-sample2-ansi.pst", "t.pst", {"--into", "t.pst", "b.pst"}, "ANSI"},
      {"bad header",
       "thirdparty-bad-header-crc.pst",
       "t.pst",
       {"--into", "t.pst", "b.pst"},
       "checksum"},
      {"also a source",
       "",
       "plain.pst",
       {"--into", "plain.pst", "b.pst", "./plain.pst"},
       "also a source"},
      {"no password", "", "protected.pst", {"--into", "protected.pst", "b.pst"}, "password"},
      {"wrong password",
       "",
       "protected.pst",
       {"--password-file", "wrong.txt", "--into", "protected.pst", "b.pst"},
       "password"},
      {"new-file options",
       "",
       "plain.pst",
       {"--into", "plain.pst", "--pst-name", "x", "b.pst"},
       "--into"},
      {"missing", "", "b.pst", {"--into", "none.pst", "b.pst"}, "no PST file"},
      // Not a refusal of the target, but nothing to add: the file is not written at all.
      {"no source opened", "", "plain.pst", {"--into", "plain.pst", "junk.pst"}, "not been merged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.sample.empty()) {
      if (!std::filesystem::exists(samples + "/" + c.sample)) continue;
      std::filesystem::remove(folder / "t.pst");
      std::filesystem::copy_file(samples + "/" + c.sample, folder / "t.pst");
    }
    const std::string target = folder / c.target;
    const std::string before = ReadWholeFile(target);
    std::string out, err;
    EXPECT_EQ(RunProgram(kMerge, c.args, folder.path(), &out, &err), 2) << out << err;
    EXPECT_NE((out + err).find(c.says), std::string::npos) << out << err;
    EXPECT_TRUE(ReadWholeFile(target) == before) << target;
  }

  // A file another process holds (an exclusive lock) is refused while held.
  const std::string before = ReadWholeFile(folder / "plain.pst");
  {
    ChildProcess holder("/usr/bin/flock", {"-x", "plain.pst", "sleep", "30"}, folder.path());
    ASSERT_TRUE(holder.started());
    // Waits until the holder has the lock (a try of our own fails), so the run below cannot
    // come first.
    bool held = false;
    for (int tries = 0; tries < 500 && !held; ++tries) {
      const int fd = ::open((folder / "plain.pst").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(held) << "the holder never locked the file";
    std::string out, err;
    EXPECT_EQ(RunProgram(kMerge, {"--into", "plain.pst", "b.pst"}, folder.path(), &out, &err), 2)
        << out << err;
    holder.Signal(SIGKILL);
    holder.Wait();
    EXPECT_NE((out + err).find("another process"), std::string::npos) << out << err;
  }
  EXPECT_TRUE(ReadWholeFile(folder / "plain.pst") == before);

  // With its password, the protected store takes the items.
  std::ofstream(folder / "right.txt") << "nope\ns3cret\n";
  std::string out, err;
  EXPECT_EQ(RunProgram(kMerge, {"--password-file", "right.txt", "--into", "protected.pst", "b.pst"},
                       folder.path(), &out, &err),
            0)
      << out << err;
  EXPECT_EQ(pst::CheckPst(folder / "protected.pst", {.strict = true}), std::vector<std::string>{});
}

// Ctrl-C during an append: the run stops after the current item, and what the report counts as
// added is exactly what the file gained; everything it held is still there.
TEST(MergeIntoTest, StoppingKeepsWhatWasCommittedAndSaysSo) {
  if (!HavePypff()) GTEST_SKIP() << "pypff is not installed";
  TestFolder folder;
  Generate(
      {.out_path = folder / "a.pst", .messages = 20, .contacts = 3, .seed = 1, .store_name = "A"});
  std::vector<std::string> args = {"-v", "--json", "r.json", "--into", "a.pst"};
  constexpr int kSources = 6;
  for (int i = 0; i < kSources; ++i) {
    const std::string name = "s" + std::to_string(i) + ".pst";
    Generate({.out_path = folder / name,
              .messages = 60,
              .attachments_mb = 1,
              .contacts = 3,
              .seed = 10 + static_cast<std::uint64_t>(i),
              .store_name = "S" + std::to_string(i)});
    args.push_back(name);
  }
  const auto before = PypffMessages(folder / "a.pst", folder.path());
  {
    ChildProcess merge(kMerge, args, folder.path());
    ASSERT_TRUE(merge.started());
    ASSERT_TRUE(merge.WaitForOutput([](const std::string& out) {
      std::size_t count = 0;
      for (std::size_t at = out.find("Start Process : "); at != std::string::npos;
           at = out.find("Start Process : ", at + 1)) {
        ++count;
      }
      return count >= 3;
    })) << merge.Out()
        << merge.Err();
    merge.Signal(SIGINT);
    EXPECT_EQ(merge.Wait(), 130) << merge.Err();
    EXPECT_NE(merge.Err().find("stays in the PST file"), std::string::npos) << merge.Err();
  }
  const std::string report = ReadWholeFile(folder / "r.json");
  EXPECT_NE(report.find("\"outcome\":\"stopped\""), std::string::npos) << report;
  EXPECT_EQ(pst::CheckPst(folder / "a.pst", {.strict = true}), std::vector<std::string>{});
  const auto after = PypffMessages(folder / "a.pst", folder.path());
  EXPECT_TRUE(ContainsAll(after, before));
  EXPECT_EQ(Total(report, "items_copied"),
            static_cast<long>(after.size()) - static_cast<long>(before.size()))
      << report;
  EXPECT_LT(after.size(), before.size() + kSources * 63);
}

// A full disk (the process's file size limit) at points through an append into a real Outlook
// file: the run says so, never success, and the file still passes the check with every old
// item as it was and the counted new ones in it.
TEST(MergeIntoTest, AFullDiskDuringAnAppendKeepsTheFileAndItsItems) {
  if (!HavePypff()) GTEST_SKIP() << "pypff is not installed";
  const std::string sample = SamplePath("outlook-dist-list.pst");
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "sample PSTs not found";
  TestFolder folder;
  Generate({.out_path = folder / "b.pst",
            .messages = 120,
            .attachments_mb = 3,
            .contacts = 3,
            .seed = 2,
            .store_name = "B"});
  const auto original = PypffMessages(sample, folder.path());
  const auto strict_before = StrictProblems(sample);
  const auto size = std::filesystem::file_size(sample);

  ::signal(SIGXFSZ, SIG_IGN);  // inherited: a write past the limit fails with EFBIG
  constexpr int kPoints = 8;
  for (int point = 0; point < kPoints; ++point) {
    const std::uint64_t limit = size + 16 * 1024 + 3 * 1024 * 1024 * point / kPoints;
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    std::filesystem::remove(folder / "t.pst");
    std::filesystem::copy_file(sample, folder / "t.pst");
    std::string out, err;
    const int status = RunProgram("/usr/bin/prlimit",
                                  {"--fsize=" + std::to_string(limit), kMerge, "--json", "r.json",
                                   "--into", "t.pst", "b.pst"},
                                  folder.path(), &out, &err);
    EXPECT_EQ(status, 1) << out << err;
    EXPECT_EQ(out.find("merged successfully"), std::string::npos) << out;
    EXPECT_NE((out + err).find("File too large"), std::string::npos) << out << err;
    EXPECT_TRUE(pst::CheckPst(folder / "t.pst").empty());
    EXPECT_EQ(StrictProblems(folder / "t.pst"), strict_before);
    const auto after = PypffMessages(folder / "t.pst", folder.path());
    EXPECT_TRUE(ContainsAll(after, original));
    const std::string report = ReadWholeFile(folder / "r.json");
    EXPECT_EQ(Total(report, "items_copied"),
              static_cast<long>(after.size()) - static_cast<long>(original.size()))
        << report;
  }
  ::signal(SIGXFSZ, SIG_DFL);
}

}  // namespace
}  // namespace zorvane::testing
