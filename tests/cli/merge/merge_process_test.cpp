// zorvane-merge as a program with the real store library: Ctrl-C stops a run and keeps what was
// copied, and protected sources take their passwords from a password file, never shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pst/messaging/pst_check.h"
#include "pst/messaging/store_writer.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(MergeProcessTest, CtrlCStopsTheRunAndKeepsWhatWasCopied) {
  const std::string sample = SamplePath("thirdparty-mailbox.pst");
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "sample PSTs not found";
  TestFolder folder;
  // The same source many times over: a run long enough to be stopped midway.
  std::vector<std::string> args = {"-v",     "--target-folder", folder.path(), "--pst-name",
                                   "Merged", "--store-name",    "Stopped",     "--mode",
                                   "merge",  "--json",          "report.json"};
  constexpr int kSources = 400;
  for (int i = 0; i < kSources; ++i) args.push_back(sample);
  ChildProcess merge(kMerge, args, folder.path());
  ASSERT_TRUE(merge.started());
  ASSERT_TRUE(merge.WaitForOutput([](const std::string& out) {
    return Count(out, "Start Process : ") >= 3;
  })) << merge.Out()
      << merge.Err();
  merge.Signal(SIGINT);
  EXPECT_EQ(merge.Wait(), 130) << merge.Err();

  const std::string out = merge.Out();
  EXPECT_NE(out.find("Process stop by user."), std::string::npos) << out;
  EXPECT_LT(Count(out, "Start Process : "), static_cast<std::size_t>(kSources));
  EXPECT_NE(merge.Err().find("Stopping after the current item"), std::string::npos);
  const std::string report = ReadWholeFile(folder / "report.json");
  EXPECT_NE(report.find("\"outcome\":\"stopped\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"exit_status\":130"), std::string::npos);
  // The new file is complete and sound as of the stop.
  EXPECT_EQ(pst::CheckPst(folder / "Merged.pst"), std::vector<std::string>{});
}

TEST(MergeProcessTest, ProtectedSourcesTakeTheirPasswordFromTheFileOnly) {
  TestFolder folder;
  {
    pst::PstCreateOptions options;
    options.display_name = "Locked";
    options.password = "s3cret";
    auto writer = pst::PstWriter::Create(folder / "locked.pst", options);
    ASSERT_TRUE(writer.ok()) << writer.message();
    ASSERT_TRUE((*writer)->CreateFolder((*writer)->ipm_subtree(), "Vault").ok());
    ASSERT_TRUE((*writer)->Close().ok());
  }
  std::ofstream(folder / "passwords.txt") << "wrong\ns3cret\n";
  const std::vector<std::string> common = {"--target-folder", "out", "--store-name", "S", "--json"};

  // Without a terminal and without the file, the source is refused and the run says so; with no
  // source opened, nothing is merged.
  {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"refused.json", "--pst-name", "Refused", "locked.pst"});
    ChildProcess merge(kMerge, args, folder.path());
    EXPECT_EQ(merge.Wait(), 2) << merge.Err();
    EXPECT_NE(merge.Err().find("The PST file is protected by a password."), std::string::npos)
        << merge.Err();
  }
  {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"opened.json", "-v", "--pst-name", "Opened", "--password-file",
                             "passwords.txt", "locked.pst"});
    ChildProcess merge(kMerge, args, folder.path());
    EXPECT_EQ(merge.Wait(), 0) << merge.Out() << merge.Err();
    EXPECT_NE(merge.Out().find("Process Start Folder : Vault"), std::string::npos) << merge.Out();
    for (const std::string& text :
         {merge.Out(), merge.Err(), ReadWholeFile(folder / "opened.json")})
      EXPECT_EQ(text.find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(pst::CheckPst(folder / "out/Opened.pst"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorvane::testing
