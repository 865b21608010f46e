// The zorvane-pst commands, run in-process on the samples, and the program's exit statuses.
#include "cli/inspect.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "cli/value_format.h"
#include "tests/support/samples.h"

namespace zorvane::cli {
namespace {

using ::zorvane::testing::SamplePath;

TEST(Tree, JsonListsEveryFolderBelowTheRootWithItsItemCount) {
  ZORVANE_REQUIRE_SAMPLES();
  std::ostringstream out, err;
  ASSERT_EQ(RunTree(SamplePath("outlook-sample1.pst"), true, out, err), 0) << err.str();
  // The whole output is compared, so key order, folder order and the final newline all count. Each
  // path is an array of names from the top down, and a parent is listed before its children.
  EXPECT_EQ(out.str(),
            "{\"store\":\"sample1\",\"folders\":["
            "{\"path\":[\"Top of Outlook data file\"],\"items\":0},"
            "{\"path\":[\"Top of Outlook data file\",\"Deleted Items\"],\"items\":0},"
            "{\"path\":[\"Top of Outlook data file\",\"Sample1\"],\"items\":1},"
            "{\"path\":[\"Search Root\"],\"items\":0},"
            "{\"path\":[\"SPAM Search Folder 2\"],\"items\":0},"
            "{\"path\":[\"ItemProcSearch\"],\"items\":0}]}\n");
  EXPECT_EQ(err.str(), "");
}

TEST(Tree, TextShowsNestingAndAssociatedItems) {
  ZORVANE_REQUIRE_SAMPLES();
  std::ostringstream out, err;
  ASSERT_EQ(RunTree(SamplePath("thirdparty-inbox.pst"), false, out, err), 0) << err.str();
  // The newlines at both ends make these two complete, adjacent lines: Inbox indented by four
  // spaces and its child by six. SubInbox also shows that the associated count is left out of a
  // line that has none to report.
  EXPECT_NE(out.str().find("\n    Inbox (8 items, 2 associated)\n      SubInbox (0 items)\n"),
            std::string::npos)
      << out.str();
  std::ostringstream one, one_err;
  ASSERT_EQ(RunTree(SamplePath("outlook-sample1.pst"), false, one, one_err), 0);
  // A count of one takes the singular, "1 item", where the other folders say "items".
  EXPECT_NE(one.str().find("  Sample1 (1 item)\n"), std::string::npos) << one.str();
}

TEST(Dump, ShowsNamedPropertiesAndFingerprintsLargeValues) {
  ZORVANE_REQUIRE_SAMPLES();
  std::ostringstream out, err;
  ASSERT_EQ(RunDump(SamplePath("outlook-sample1.pst"), "Top of Outlook data file/Sample1", false,
                    out, err),
            0)
      << err.str();
  const std::string text = out.str();
  // The two \x01 characters at the start of the subject must come through unchanged. In C++ a \x
  // escape takes in every hex digit after it, so the literal works only because the H of "Here" is
  // not one. The attachment's 93142 bytes must appear as a size and a SHA-1, not as content.
  for (const char* expected : {
           "0x0037001f PidTagSubject (PtypString): \x01\x01Here is a sample message\n",
           "0x3707001f PidTagAttachLongFilename (PtypString): leah_thumper.jpg\n",
           "PidTagAttachDataBinary (PtypBinary): <93142 bytes, sha1 "
           "5c813cfb972fce84442a9d659f6f9ca336ea129e>\n",
           "Recipient 1\n",
           "PidLidInternetAccountName (PtypString): ",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // The store's own properties come first; other folders are left out.
  EXPECT_EQ(text.rfind("Store\n", 0), 0u);
  // Deleted Items is a sibling of Sample1 in this store, so its absence shows that the dump kept
  // to the folder asked for.
  EXPECT_EQ(text.find("Deleted Items"), std::string::npos);
}

TEST(Dump, JsonIsOneObjectAndAnUnknownFolderIsAnError) {
  ZORVANE_REQUIRE_SAMPLES();
  std::ostringstream out, err;
  // An empty folder path names no folder and is not an error, unlike the unknown path further
  // down.
  ASSERT_EQ(RunDump(SamplePath("outlook-submessage.pst"), "", true, out, err), 0) << err.str();
  const std::string json = out.str();
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.substr(json.size() - 2), "}\n");
  EXPECT_NE(json.find("\"embedded_message\":{"), std::string::npos);
  EXPECT_NE(json.find("This is an embedded message"), std::string::npos);

  std::ostringstream out2, err2;
  // An unknown folder is reported by status 1 and a message on the error stream that quotes the
  // path as it was given.
  EXPECT_EQ(RunDump(SamplePath("outlook-submessage.pst"), "No/Such", false, out2, err2), 1);
  EXPECT_NE(err2.str().find("no folder \"No/Such\""), std::string::npos);
}

TEST(Info, FactsOfAnAnsiPasswordProtectedStore) {
  ZORVANE_REQUIRE_SAMPLES();
  std::ostringstream out, err;
  ASSERT_EQ(RunInfo(SamplePath("outlook-test-ansi.pst"), false, out, err), 0) << err.str();
  const std::string text = out.str();
  // The spaces after each label are part of the match: values start in the same column, so a
  // longer label that shifts the column breaks every line here.
  for (const char* expected :
       {"Format:         ANSI (version 14)\n", "Encoding:       compressible\n",
        "Size:           271360 bytes\n", "Store name:     Personal Folders\n",
        "Password:       yes\n", "Folders:        5\n", "Messages:       1\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  }
  // The password's CRC is all Outlook checks: it is never shown.
  EXPECT_EQ(text.find("f93ba110"), std::string::npos) << text;

  std::ostringstream json, err2;
  ASSERT_EQ(RunInfo(SamplePath("outlook-test-ansi.pst"), true, json, err2), 0) << err2.str();
  // The fragment ends in a comma because more keys follow the message count; they are not checked
  // here.
  EXPECT_NE(json.str().find("\"format\":\"ANSI\",\"version\":14,\"encoding\":\"compressible\","
                            "\"size\":271360,\"store_name\":\"Personal Folders\","
                            "\"password_protected\":true,\"folders\":5,\"messages\":1,"),
            std::string::npos)
      << json.str();
}

// Folder paths name folders below the top of the personal folders, trimmed and without regard to
// letter case, as --exclude-folder does; the full path from the root still works.
TEST(FolderPaths, MeanTheSameInDumpAndLs) {
  ZORVANE_REQUIRE_SAMPLES();
  const std::string file = SamplePath("outlook-sample1.pst");
  // The spellings cover surrounding spaces, letter case, a trailing slash and the full path. All
  // four must lead to the same folder in both commands.
  for (const std::string folder :
       {"Sample1", " sample1 ", "SAMPLE1/", "Top of Outlook data file/Sample1"}) {
    std::ostringstream dump, dump_err;
    EXPECT_EQ(RunDump(file, folder, false, dump, dump_err), 0) << folder << dump_err.str();
    EXPECT_NE(dump.str().find("Here is a sample message"), std::string::npos) << folder;
    EXPECT_EQ(dump.str().find("Deleted Items"), std::string::npos) << folder;

    std::ostringstream ls, ls_err;
    EXPECT_EQ(RunList(file, folder, false, ls, ls_err), 0) << folder << ls_err.str();
    // Position 0 means that the first line starts with the folder, then the kind, separated by
    // tabs. The folder is printed as "Sample1" whatever spelling was asked for.
    EXPECT_EQ(ls.str().find("Sample1\tmail\t"), 0u) << folder << "\n" << ls.str();
  }
  std::ostringstream out, err;
  // The parent exists and only the last part does not, so a lookup that stopped at the deepest
  // folder it found would wrongly return 0 here.
  EXPECT_EQ(RunList(file, "Sample1/Nothing", false, out, err), 1);
  EXPECT_NE(err.str().find("no folder \"Sample1/Nothing\""), std::string::npos);
}

TEST(List, OneLineOrObjectPerItemWithItsFacts) {
  ZORVANE_REQUIRE_SAMPLES();
  std::ostringstream out, err;
  // With an empty folder path the list covers the store, so each item has to name its own folder.
  ASSERT_EQ(RunList(SamplePath("outlook-sample1.pst"), "", true, out, err), 0) << err.str();
  const std::string json = out.str();
  EXPECT_EQ(json.front(), '[');
  for (const char* expected :
       {"\"folder\":\"Sample1\"", "\"kind\":\"mail\"", "\"class\":\"IPM.Note\"",
        "\"subject\":\"Here is a sample message\"", "\"attachments\":1"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
  }
  // One item: one object.
  EXPECT_EQ(json.find("},{"), std::string::npos) << json;
}

TEST(Program, ExitStatusesAndVersion) {
  const std::string program = ZORVANE_PST_PROGRAM;
  // Output is thrown away because only the exit status matters here. A run that ends without a
  // normal exit gives -1, which equals none of the expected values.
  auto run = [&](const std::string& args) {
    int status = std::system((program + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("--version"), 0);
  // A file that cannot be opened gives 1 from info, while the check command gives 2 for the same
  // path.
  EXPECT_EQ(run("info /nonexistent.pst"), 1);
  EXPECT_EQ(run("tree /etc/hostname"), 1);  // not a PST
  // Only these runs depend on the samples, so they are guarded here and the statuses above are
  // still tested when the samples are absent.
  if (std::filesystem::exists(SamplePath("outlook-sample1.pst"))) {
    EXPECT_EQ(run("tree --json '" + SamplePath("outlook-sample1.pst") + "'"), 0);
    // Damaged, but readable from the intact structures found in it.
    EXPECT_EQ(run("info '" + SamplePath("thirdparty-bad-header-crc.pst") + "'"), 0);
  }
}

// A source that is not a PST is shown as the store a merge makes of it.
TEST(OtherSources, AreShownAsTheStoreTheyBecome) {
  // Both inputs lie in the source tree, so this test does not need the sample guard.
  const std::string mail = std::string(ZORVANE_SOURCE_DIR) + "/tests/sources/mail/corpus/mail";
  const std::string cards = std::string(ZORVANE_SOURCE_DIR) + "/tests/sources/pim/data/google.vcf";
  std::ostringstream tree, tree_err;
  ASSERT_EQ(RunTree(mail + "/Lists.mbox", false, tree, tree_err), 0) << tree_err.str();
  // rfind with position 0 can match only at the very start, so this asks whether the first line is
  // the file's own name, used as the store name.
  EXPECT_EQ(tree.str().rfind("Lists.mbox\n", 0), 0u) << tree.str();
  EXPECT_NE(tree.str().find("item"), std::string::npos) << tree.str();

  std::ostringstream ls, ls_err;
  // The cards must be found in a folder called Contacts and be listed as contacts, with no mail
  // item among them.
  ASSERT_EQ(RunList(cards, "Contacts", true, ls, ls_err), 0) << ls_err.str();
  EXPECT_NE(ls.str().find("\"kind\":\"contact\""), std::string::npos) << ls.str();
  EXPECT_EQ(ls.str().find("\"kind\":\"mail\""), std::string::npos) << ls.str();
}

TEST(ValueFormat, FileTimes) {
  // A FILETIME counts 100-nanosecond steps from 1601-01-01 UTC. Here that is 13114623600 seconds,
  // or 151789 whole days and 54000 seconds, and 54000 seconds is 15:00.
  EXPECT_EQ(FormatFileTime(131146236000000000ULL), "2016-08-02T15:00:00Z");
  // Zero is formatted as the start of the count, not treated as a missing time.
  EXPECT_EQ(FormatFileTime(0), "1601-01-01T00:00:00Z");
}

}  // namespace
}  // namespace zorvane::cli
