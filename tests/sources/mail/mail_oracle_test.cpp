// Mail sources merged by the real zorvane-merge, then read back by independent readers: libpst's
// readpst -e turns the new PST back into messages that must agree with the sources (subject,
// addresses, date, bodies, attachments), pypff lists the same subjects, and our strict checker
// finds nothing wrong with the file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
const std::string kPst = ZORVANE_BINARY_DIR "/cli/zorvane-pst";
const std::string kOracle = ZORVANE_SOURCE_DIR "/tests/sources/mail/readpst_oracle.py";
const std::string kCorpus = ZORVANE_SOURCE_DIR "/tests/sources/mail/corpus/mail";

TEST(MailOracleTest, MboxMaildirAndEmlFolderSurviveTheRoundTrip) {
  if (!std::filesystem::exists("/usr/bin/readpst")) GTEST_SKIP() << "readpst is not installed";
  const std::vector<std::string> sources = {kCorpus + "/Lists.mbox", kCorpus + "/maildir",
                                            kCorpus + "/emls"};
  for (const char* mode : {"merge", "join"}) {
    SCOPED_TRACE(mode);
    TestFolder scratch;
    const std::string target = scratch.path() + "/all.pst";
    std::vector<std::string> args = sources;
    args.insert(args.end(), {"--mode", mode, "-o", target});
    ChildProcess merge(kMerge, args, scratch.path());
    ASSERT_EQ(merge.Wait(), 0) << merge.Out() << merge.Err();

    ChildProcess check(kPst, {"check", "--strict", target}, scratch.path());
    EXPECT_EQ(check.Wait(), 0) << check.Out() << check.Err();

    std::vector<std::string> oracle_args = {kOracle, target};
    oracle_args.insert(oracle_args.end(), sources.begin(), sources.end());
    ChildProcess oracle("/usr/bin/python3", oracle_args, scratch.path());
    EXPECT_EQ(oracle.Wait(), 0) << oracle.Out() << oracle.Err();
  }
}

}  // namespace
}  // namespace zorvane::testing
