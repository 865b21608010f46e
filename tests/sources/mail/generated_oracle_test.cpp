// A generated mailbox of ten thousand messages (an mbox, a Maildir and a folder of .eml files;
// the same bytes on every run) merged by the real zorvane-merge and read back by libpst's
// readpst -e and pypff, which must agree with every source message; our strict checker finds
// nothing wrong with the file. Long: labelled slow.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
const std::string kPst = ZORVANE_BINARY_DIR "/cli/zorvane-pst";
const std::string kGenerator = ZORVANE_SOURCE_DIR "/tests/sources/mail/generate_mailboxes.py";
const std::string kOracle = ZORVANE_SOURCE_DIR "/tests/sources/mail/readpst_oracle.py";

TEST(GeneratedMailOracleTest, TenThousandMessagesSurviveTheRoundTrip) {
  if (!std::filesystem::exists("/usr/bin/readpst")) GTEST_SKIP() << "readpst is not installed";
  TestFolder scratch;
  const std::string mail = scratch.path() + "/mail";
  ChildProcess generate("/usr/bin/python3", {kGenerator, mail, "10000"}, scratch.path());
  ASSERT_EQ(generate.Wait(), 0) << generate.Out() << generate.Err();

  const std::vector<std::string> sources = {mail + "/Archive.mbox", mail + "/maildir",
                                            mail + "/emls"};
  const std::string target = scratch.path() + "/all.pst";
  std::vector<std::string> args = sources;
  args.insert(args.end(), {"--quiet", "-o", target});
  ChildProcess merge(kMerge, args, scratch.path());
  ASSERT_EQ(merge.Wait(), 0) << merge.Out() << merge.Err();

  ChildProcess check(kPst, {"check", "--strict", target}, scratch.path());
  EXPECT_EQ(check.Wait(), 0) << check.Out() << check.Err();

  std::vector<std::string> oracle_args = {kOracle, target};
  oracle_args.insert(oracle_args.end(), sources.begin(), sources.end());
  ChildProcess oracle("/usr/bin/python3", oracle_args, scratch.path());
  EXPECT_EQ(oracle.Wait(), 0) << oracle.Out().substr(0, 20000) << oracle.Err();
  EXPECT_NE(oracle.Out().find("10000 messages compared, 0 problems"), std::string::npos)
      << oracle.Out().substr(0, 20000);
}

}  // namespace
}  // namespace zorvane::testing
