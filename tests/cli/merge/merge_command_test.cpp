// The command-line merger run in-process against the fake store library: its arguments and
// their errors, relative paths, exit statuses, what it prints, and the JSON report.
#include "cli/merge/merge_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "com/text.h"
#include "store/dispids.h"
#include "tests/fakes/fake_store_library.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace zorvane::cli {
namespace {

using fakes::FakeKind;
namespace dispid = store::dispid;

// Fixture that calls the command's entry points inside the test process, so a test can plant
// stores and failures in library_ beforehand and look at the resulting stores afterwards. Nothing
// is reset between two runs in one test: the streams keep growing until a test clears them, and a
// target made by the first run still takes up its name in the second.
class MergeCommandTest : public ::testing::Test {
 protected:
  // The console gets pointers to the two string streams, so whatever a run prints can be read from
  // out_ and err_ once it returns. Colour is not set here; a test that wants it turns it on
  // itself.
  MergeCommandTest() {
    console_.out = &out_;
    console_.err = &err_;
  }

  // A source store on disk holding Inbox (with Projects) and Contacts.
  std::string AddSource(const std::string& file, std::u16string store_name, int items = 2) {
    // The store is registered under its absolute path inside folder_, and that same string is
    // returned, so tests can use it both as an argument and in the messages they expect.
    const std::string path = folder_ / file;
    fakes::FakeStore& store = library_.AddStore(com::Utf8ToUtf16(path), std::move(store_name));
    // Each call returns the folder it worked on, which is why Projects lands inside Inbox. With
    // Contacts this makes three folders of `items` each, so the default of 2 gives 6 items per
    // source; the totals expected further down rest on this.
    store.Root->AddFolder(u"Inbox").AddItems(items).AddFolder(u"Projects").AddItems(items);
    store.Root->AddFolder(u"Contacts", u"IPF.Contact").AddItems(items, u"Card", u"IPM.Contact");
    return path;
  }

  // Takes the arguments without the program name, which is put in front here. That insertion has
  // to come before the pointers are collected, since it may move the strings they point into.
  // Returns the exit status.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "zorvane-merge");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return MergeMain(static_cast<int>(argv.size()), argv.data(), console_);
  }

  // The usual arguments around the given sources and extra options.
  std::vector<std::string> Args(std::vector<std::string> sources,
                                std::vector<std::string> extra = {}) {
    // Options come first, then the extras, then the sources. The out folder is not created here,
    // and the tests that merge through these arguments expect success without making it
    // themselves.
    std::vector<std::string> args = {"--target-folder", folder_ / "out", "--pst-name",
                                     "Merged",          "--store-name",  "All Mail"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), sources.begin(), sources.end());
    return args;
  }

  // The default is the file that a first run with Args() creates. A second run in the same test
  // gets a numbered name instead, so Target() still means the first one. The result is null when
  // the library holds no store at that path.
  fakes::FakeStore* Target(const std::string& file = "out/Merged.pst") {
    return library_.FindStore(com::Utf8ToUtf16(folder_ / file));
  }

  // Members are destroyed in reverse order, so the library and the console go before the folder
  // and the streams they refer to.
  testing::TestFolder folder_;
  fakes::FakeStoreLibrary library_;
  std::ostringstream out_;
  std::ostringstream err_;
  Console console_;
};

// Each row pairs a command line with a piece of the message it must produce. The rows cover
// options that clash, values that cannot be read, empty names and paths that do not fit their use.
TEST_F(MergeCommandTest, BadArgumentsMergeNothingAndSayWhat) {
  const std::string source = AddSource("a.pst", u"A");
  std::filesystem::create_directory(folder_ / "a folder");
  // The link's destination does not exist, so a plain existence test, which follows links, would
  // report the name as free. The row for dangling.pst expects it to be refused all the same.
  std::filesystem::create_symlink(folder_ / "nowhere.pst", folder_ / "dangling.pst");
  // The message is only a fragment to search for, so a row may leave out wording it does not care
  // about. Some rows sit right at a limit: equal --after and --before dates are refused, and 100K
  // is refused because the smallest size is 1M.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--target-folder", folder_.path(), "--store-name", "S", source},
       "name the new PST file with -o FILE or with --pst-name NAME"},
      {{"-o", folder_ / "x.pst", "--pst-name", "M", source}, "give either -o or"},
      {{"-o", folder_ / "x.pst", "--target-folder", folder_.path(), source}, "give either -o or"},
      {{"-o", folder_ / "a folder", source}, "-o names a folder"},
      // -o never replaces nor numbers: a name taken (a file, a link leading nowhere) is refused.
      {{"-o", source, source}, source + " exists: choose another name, or add to it with --into"},
      {{"-o", folder_ / "dangling.pst", source}, "dangling.pst exists"},
      {Args({source}, {"--after", "2024-02-30"}), "--after: \"2024-02-30\" is not a date"},
      {Args({source}, {"--before", "01/02/2024"}), "--before: \"01/02/2024\" is not a date"},
      {Args({source}, {"--after", "2024-01-01T10"}), "is not a date"},
      {Args({source}, {"--after", "2024-05-01", "--before", "2024-05-01"}),
       "--after must be earlier than --before"},
      {Args({source}, {"--only", "mail,faxes"}), "\"faxes\" is not a kind of item"},
      {Args({source}, {"--exclude-folder", " / "}), "the folder path is empty"},
      {Args({source}, {"--max-size", "20X"}), "\"20X\" is not a size"},
      {Args({source}, {"--max-size", "100K"}), "the limit must be 1M or more"},
      {{"--target-folder", folder_.path(), "--pst-name", "M", "--store-name", "S"},
       "sources is required"},
      {Args({source}, {"--mode", "everything"}), "--mode"},
      {Args({source}, {"--password", "secret"}), "--password"},
      {Args({folder_ / "missing.pst"}), "no such source file: " + folder_ / "missing.pst"},
      {{"--target-folder", source, "--pst-name", "M", "--store-name", "S", source},
       "is not a folder"},
      {{"--target-folder", folder_.path(), "--pst-name", " ", "--store-name", "S", source},
       "the PST file name is empty"},
      {{"--target-folder", folder_.path(), "--pst-name", "M", "--store-name", " ", source},
       "the store name is empty"},
      {Args({source}, {"--json", folder_ / "nowhere/report.json"}), "no folder for the report"},
      {Args({source}, {"--password-file", folder_ / "none.txt"}), "none.txt"},
  };
  for (const auto& c : cases) {
    // Cleared for each row, otherwise a message left by an earlier row could satisfy the search
    // for this one.
    err_.str("");
    EXPECT_EQ(Run(c.args), kExitNotMerged) << c.message;
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
  }
  // A null store shows that the refused command lines built with Args() did not get as far as
  // creating their target.
  EXPECT_EQ(Target(), nullptr);
  EXPECT_EQ(Target("Merged.pst"), nullptr);
  // Help and version are not errors.
  EXPECT_EQ(Run({"--help"}), 0);
  // Help belongs on standard output, unlike the messages above, which were looked for on the error
  // stream.
  EXPECT_NE(out_.str().find("--target-folder"), std::string::npos);
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(Run({"-V"}), 0);
}

// Warnings that do not stop the run: a name without .pst for -o, a source given twice (by the
// same name, or by a link to it).
TEST_F(MergeCommandTest, WarnsOfANameWithoutPstAndOfASourceGivenTwice) {
  // The command line is only parsed, not run, because the warnings are already written while
  // parsing and the parsed command shows whether they stopped anything.
  const std::string source = AddSource("a.pst", u"A");
  const std::string other = AddSource("b.pst", u"B");
  const std::string link = folder_ / "link.pst";
  // link.pst leads to b.pst, so the list below holds two repeats: a.pst under the same name, and
  // b.pst under another one.
  std::filesystem::create_symlink(other, link);
  std::filesystem::create_directory(folder_ / "out");
  std::vector<std::string> args = {"zorvane-merge", "-o", folder_ / "out/mail.txt", source, other,
                                   source,          link};
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const ParsedCommand parsed =
      ParseMergeCommand(static_cast<int>(argv.size()), argv.data(), out_, err_);
  // A filled-in command is what separates a warning from an error here; the checks below would
  // mean little if parsing had failed.
  ASSERT_TRUE(parsed.command.has_value()) << err_.str();
  // The `/` binds tighter than `+`, so the path is joined first and then placed in the message.
  EXPECT_NE(err_.str().find("zorvane-merge: warning: " + folder_ / "out/mail.txt" +
                            " does not end in .pst"),
            std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("zorvane-merge: warning: " + source + " is given more than once"),
            std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("zorvane-merge: warning: " + link + " is given more than once"),
            std::string::npos)
      << err_.str();
  // The warning names the repeated argument as it was typed, which is the link. The first mention
  // of the file, b.pst, must not be warned about.
  EXPECT_EQ(err_.str().find("warning: " + other), std::string::npos) << err_.str();
}

TEST_F(MergeCommandTest, ShortCommandLinesFillInTheTarget) {
  const std::string source = AddSource("a.pst", u"A");
  std::filesystem::create_directory(folder_ / "out");
  // The two ways of naming the file differ: -o keeps the name as typed, so all.pst stays all.pst,
  // while --pst-name drops the ending and Merged.pst becomes Merged. The last row gives no folder
  // at all and so expects the current one.
  const struct {
    std::vector<std::string> args;
    std::string folder, pst_name, store_name;
  } cases[] = {
      // -o names the file exactly; the store is named after it without ".pst".
      {{source, "-o", folder_ / "out/all.pst"}, folder_ / "out", "all.pst", "all"},
      {{source, "-o", folder_ / "out/All.PST", "--store-name", "Mine"},
       folder_ / "out",
       "All.PST",
       "Mine"},
      {{source, "-o", folder_ / "out/mail.txt"}, folder_ / "out", "mail.txt", "mail.txt"},
      {{source, "-o", folder_ / "out/archive"}, folder_ / "out", "archive", "archive"},
      {{source, "--pst-name", "Merged.pst"},
       std::filesystem::current_path().string(),
       "Merged",
       "Merged"},
  };
  for (const auto& c : cases) {
    // The table is const, so the arguments are copied before the program name is put in front.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "zorvane-merge");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    const ParsedCommand parsed =
        ParseMergeCommand(static_cast<int>(argv.size()), argv.data(), out_, err_);
    ASSERT_TRUE(parsed.command.has_value()) << err_.str();
    EXPECT_EQ(parsed.command->target_folder, c.folder);
    EXPECT_EQ(parsed.command->pst_name, c.pst_name);
    EXPECT_EQ(parsed.command->store_name, c.store_name);
  }
}

// Both parsers report a refusal through their return value: an empty string for a date, 0 for a
// size. Dates without a time mean midnight, and the results end in Z.
TEST_F(MergeCommandTest, DatesAndSizesAreReadExactly) {
  const struct {
    std::string text, date;
  } dates[] = {{"2024-02-29", "2024-02-29T00:00:00Z"},
               {"2024-03-01T09:30", "2024-03-01T09:30:00Z"},
               {"1999-12-31T23:59:59Z", "1999-12-31T23:59:59Z"},
               {"2023-02-29", ""},
               {"2024-13-01", ""},
               {"2024-01-01T24:00", ""},
               {"2024-1-1", ""},
               {"2024-01-01 10:00", ""},
               {"2024-01-01T10:00:00+02:00", ""}};
  // 2024 is a leap year and 2023 is not, so only the first 29 February is accepted. The other
  // refused rows have a month 13, an hour 24, a missing zero, a space in place of the T, and a
  // zone offset.
  for (const auto& c : dates) EXPECT_EQ(ParseDateBound(c.text), c.date) << c.text;
  // Units are powers of 1024 in either case, with an optional b, and a bare number is bytes. The
  // last row is 2^34 times 2^30, which is 2^64, one more than 64 bits can hold, so it counts as
  // unreadable; the row of nines is too large even without a unit.
  const struct {
    std::string text;
    std::uint64_t bytes;
  } sizes[] = {{"500M", 500ull << 20},
               {"20G", 20ull << 30},
               {"50gb", 50ull << 30},
               {"1T", 1ull << 40},
               {"4096", 4096},
               {"", 0},
               {"G", 0},
               {"1.5G", 0},
               {"99999999999999999999", 0},
               {"17179869184G", 0}};
  for (const auto& c : sizes) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << c.text;
}

// By default a run prints what `cp` and `rsync` users expect: errors, then a summary and the new
// file's path. -v prints the wizard's whole log, with folder paths in the form the folder options
// take.
TEST_F(MergeCommandTest, ACleanRunIsTerseByDefaultAndVerbosePrintsTheLog) {
  const std::string a = AddSource("a.pst", u"A");
  const std::string b = AddSource("b.pst", u"B");
  // The mode is given in capitals on purpose: its value is accepted in either case.
  EXPECT_EQ(Run(Args({a, b}, {"--mode", "MERGE", "-v"})), kExitMerged) << err_.str();
  // The wizard's log lines, one per line, without the separators the log control needs.
  const std::string expected_start =
      "Start Process : " + a +
      "\nProcess Start Folder : Inbox\nProcess End Folder : Inbox\n"
      "Process Start Folder : Inbox/Projects\nProcess End Folder : Inbox/Projects\n";
  EXPECT_EQ(out_.str().substr(0, expected_start.size()), expected_start);
  EXPECT_NE(out_.str().find("\nStart Process : " + b + "\n"), std::string::npos);
  EXPECT_NE(out_.str().find("PST files have been merged successfully.\n"), std::string::npos);
  EXPECT_NE(out_.str().find("\nNew PST file: " + folder_ / "out/Merged.pst\n"), std::string::npos);
  // Neither carriage returns nor escape codes may reach the output, as colour was not turned on
  // for this run.
  EXPECT_EQ(out_.str().find('\r'), std::string::npos);
  EXPECT_EQ(out_.str().find('\033'), std::string::npos);
  EXPECT_TRUE(err_.str().empty()) << err_.str();

  // The pattern below has to match the whole output, so the log of the first run must be gone.
  out_.str("");
  EXPECT_EQ(Run(Args({a, b})), kExitMerged) << err_.str();
  // The 12 items are 2 sources times 3 folders times 2 items. The speed is optional in the pattern
  // because it may be left out, and the file is Merged1.pst because the first run already took
  // Merged.pst.
  EXPECT_TRUE(std::regex_match(
      out_.str(),
      std::regex("PST files have been merged successfully\\.\n"
                 "Items: 12 copied, 0 not copied, 0 filtered, 0 duplicates skipped\n"
                 "Read [0-9.]+ k?B from 2 sources in 0:00:0[0-9]( \\([0-9.]+ MB/s\\))?\n"
                 "New PST file: .*/out/Merged1\\.pst\n")))
      << out_.str();
  EXPECT_TRUE(err_.str().empty()) << err_.str();

  // Merge mode: both sources poured into the same folders.
  fakes::FakeStore* target = Target();
  // This is the target of the first run, the one in merge mode; the second run used the default
  // mode and wrote to another file. Two items from each source give the 4 expected in each folder.
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->DisplayName, u"All Mail");
  EXPECT_EQ(target->Root->Find(u"Inbox/Projects")->Items.size(), 4u);
  EXPECT_EQ(target->Root->Find(u"Contacts")->Items.size(), 4u);
}

// Both stores are named A, so the default mode has to tell their top folders apart, and the second
// becomes A(1). Merge mode has no such folders, and contacts mode leaves out Inbox and Projects.
TEST_F(MergeCommandTest, ModesPutTheFoldersWhereTheWizardWould) {
  const std::string a = AddSource("a.pst", u"A");
  const std::string b = AddSource("b.pst", u"A");
  const struct {
    std::vector<std::string> mode;
    std::vector<std::u16string> tree;
  } cases[] = {
      {{},
       {u"A", u"A/Inbox", u"A/Inbox/Projects", u"A/Contacts", u"A(1)", u"A(1)/Inbox",
        u"A(1)/Inbox/Projects", u"A(1)/Contacts"}},
      {{"--mode", "merge"}, {u"Inbox", u"Inbox/Projects", u"Contacts"}},
      {{"--mode", "contacts"}, {u"Contacts"}},
  };
  int run = 0;
  for (const auto& c : cases) {
    // A new name for each mode (M1, M2, M3) keeps the runs from meeting each other's files, so the
    // target can be found by its exact name.
    const std::string name = "M" + std::to_string(++run);
    std::vector<std::string> args = {
        "--target-folder", folder_.path(), "--pst-name", name, "--store-name", "S"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    args.insert(args.end(), {a, b});
    EXPECT_EQ(Run(args), kExitMerged);
    fakes::FakeStore* target = Target(name + ".pst");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Root->Tree(), c.tree) << name;
  }
}

// The sources are registered under absolute paths but given as a.pst and ./b.pst, so they are
// found only if the command resolves them against the current folder. The target and the report
// are relative too.
TEST_F(MergeCommandTest, RelativePathsAreTakenFromTheCurrentFolder) {
  AddSource("a.pst", u"A");
  AddSource("b.pst", u"B");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  const int status = Run({"--target-folder", "out", "--pst-name", "Merged", "--store-name", "S",
                          "--json", "report.json", "a.pst", "./b.pst"});
  // The current folder belongs to the whole process. It is put back before the checks, because a
  // failed ASSERT leaves the test at once and later tests would otherwise start in a folder that
  // is about to go away.
  std::filesystem::current_path(previous);
  EXPECT_EQ(status, kExitMerged) << err_.str();
  ASSERT_NE(Target(), nullptr);
  // The default mode puts each source under a folder named after its store, hence B/Inbox.
  EXPECT_NE(Target()->Root->Find(u"B/Inbox"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "report.json"));
}

TEST_F(MergeCommandTest, ExitStatusSaysHowTheRunEnded) {
  const std::string a = AddSource("a.pst", u"A");
  const std::string b = AddSource("b.pst", u"B");
  // A source the library cannot open: merged with errors, the error in red on a terminal.
  library_.FailCall(fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore)
                        .On(com::Utf8ToUtf16(b))
                        .WithMessage(u"The file is damaged."));
  // Stays on for the rest of this test. In the log, errors are wrapped in red (31) and ordinary
  // lines in green (32), each followed by a reset before the line break.
  console_.colour = true;
  EXPECT_EQ(Run(Args({a, b}, {"-v"})), kExitMergedWithErrors);
  EXPECT_NE(out_.str().find("\033[31mThe file is damaged.\033[0m\n"), std::string::npos);
  EXPECT_NE(out_.str().find("\033[32mStart Process : " + a + "\033[0m\n"), std::string::npos);
  EXPECT_NE(out_.str().find("PST files have been merged with errors. Please see the log."),
            std::string::npos);
  // By default only the error, on the error stream, naming its source.
  out_.str("");
  // Both streams are cleared because the next checks compare the error stream in full and require
  // that standard output has no log lines.
  err_.str("");
  library_.FailCall(fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore)
                        .On(com::Utf8ToUtf16(b))
                        .WithMessage(u"The file is damaged."));
  EXPECT_EQ(Run(Args({a, b})), kExitMergedWithErrors);
  // An exact comparison: the source's path goes in front of the message, and no colour codes
  // appear here although colour is still on.
  EXPECT_EQ(err_.str(), b + ": The file is damaged.\n");
  EXPECT_EQ(out_.str().find("Start Process"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("PST files have been merged with errors. Please see the log."),
            std::string::npos);

  // No target: nothing merged.
  library_.AllowCreation(false);
  out_.str("");
  // The source itself is fine this time; the run fails because the library refuses to create the
  // target. No path may be printed then, as there is no new file to point to.
  EXPECT_EQ(Run(Args({a})), kExitNotMerged);
  EXPECT_NE(out_.str().find("PST files have not been merged. Please see the log."),
            std::string::npos);
  EXPECT_EQ(out_.str().find("New PST file"), std::string::npos);
}

// Quiet: the errors on the error stream, and only the new file's path on standard output, so that
// out=$(zorvane-merge -q ...) takes it.
TEST_F(MergeCommandTest, QuietPrintsOnlyTheErrorsAndThePath) {
  const std::string a = AddSource("a.pst", u"A");
  const std::string b = AddSource("b.pst", u"B");
  EXPECT_EQ(Run(Args({a, b}, {"--quiet"})), kExitMerged);
  // Compared in full, since a script capturing the output would take any extra line as part of the
  // path.
  EXPECT_EQ(out_.str(), (folder_ / "out/Merged.pst") + "\n");
  EXPECT_TRUE(err_.str().empty()) << err_.str();

  out_.str("");
  library_.FailCall(fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore)
                        .On(com::Utf8ToUtf16(b)));
  EXPECT_EQ(Run(Args({a, b}, {"-q"})), kExitMergedWithErrors);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The number added to the name, as Merged.pst is already taken, is left open, and the next
  // check covers the ending.
  EXPECT_EQ(out_.str().rfind((folder_ / "out/Merged"), 0), 0u) << out_.str();
  EXPECT_EQ(out_.str().substr(out_.str().size() - 5), ".pst\n") << out_.str();
  // In quiet mode the closing summary moves to the error stream along with the error, which keeps
  // standard output down to the path.
  EXPECT_EQ(err_.str(), b + ": Can not open PST File.\nPST files have been merged with errors. "
                            "Please see the log.\n");
}

// A field of the report as Python's own JSON parser reads it.
std::string ReportField(const std::string& report, const std::string& expression) {
  // The report's path and the expression travel as separate arguments, so neither needs quoting
  // inside the script. The answer is Python's printed form, which is why expected values look like
  // True or ['A', None, 'C'].
  testing::TestFolder scratch;
  testing::ChildProcess python(
      "/usr/bin/python3",
      {"-c", "import json,sys; r=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))", report,
       expression},
      scratch.path());
  python.Wait();
  std::string text = python.Out();
  // Removes the line break that print adds, so that values can be compared exactly.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // When Python printed nothing, its error text is returned instead, so a failed comparison shows
  // the reason, such as a missing key.
  return text.empty() ? python.Err() : text;
}

TEST_F(MergeCommandTest, TheReportTellsWhatBecameOfEachSource) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
  // Three items in each of three folders make 9 for this source, unlike the 6 of the others, so
  // swapped counts would show.
  const std::string a = AddSource("a.pst", u"A", 3);
  const std::string b = AddSource("b.pst", u"B");
  const std::string c = AddSource("c.pst", u"C");
  // The second source cannot be opened. It must still appear in the report, in its place, with
  // opened false, its error and zero counts.
  library_.FailCall(fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore)
                        .On(com::Utf8ToUtf16(b))
                        .WithMessage(u"The file is damaged."));
  // The second item of A's Inbox cannot be copied.
  library_.FailCall(fakes::FailMethod(FakeKind::kItem, dispid::kItemCopyInto).On(u"Item 2"));
  const std::string report = folder_ / "report.json";
  EXPECT_EQ(Run(Args({a, b, c}, {"--json", report})), kExitMergedWithErrors);

  // The exit status is written as the number 1, so the value that scripts see is fixed here and
  // not just the constant. join_folder is read with get, which gives None if the source that was
  // not opened has no such entry.
  const struct {
    std::string expression;
    std::string value;
  } fields[] = {
      {"r['target']", folder_ / "out/Merged.pst"},
      {"r['target_created']", "True"},
      {"r['mode']", "join"},
      {"r['outcome']", "merged-with-errors"},
      {"r['exit_status']", "1"},
      {"[s['path'] for s in r['sources']]", "['" + a + "', '" + b + "', '" + c + "']"},
      {"[s['opened'] for s in r['sources']]", "[True, False, True]"},
      {"r['sources'][1]['error']", "The file is damaged."},
      {"[s.get('join_folder') for s in r['sources']]", "['A', None, 'C']"},
      {"[s['folders'] for s in r['sources']]", "[3, 0, 3]"},
      {"[s['items_copied'] for s in r['sources']]", "[8, 0, 6]"},
      {"[s['items_not_copied'] for s in r['sources']]", "[1, 0, 0]"},
      {"(r['totals']['sources'], r['totals']['sources_opened'], r['totals']['items_copied'], "
       "r['totals']['items_not_copied'])",
       "(3, 2, 14, 1)"},
      {"r['duration_seconds'] >= 0", "True"},
  };
  for (const auto& field : fields) {
    EXPECT_EQ(ReportField(report, field.expression), field.value) << field.expression;
  }
}

}  // namespace
}  // namespace zorvane::cli
