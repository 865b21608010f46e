// Options of zorvane-merge and their values: an empty value is refused for every option that takes
// one, in both spellings, and never replaced by the argument after it (a source).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/merge/merge_command.h"
#include "com/text.h"
#include "store/dispids.h"
#include "tests/fakes/fake_store_library.h"
#include "tests/support/scratch.h"

namespace zorvane::cli {
namespace {

// The names of every option that takes a value, as the help lists them ("--json TEXT",
// "-o FILE", "--exclude-folder PATH ...").
std::vector<std::string> OptionsTakingValues() {
  std::ostringstream out, err;
  const char* argv[] = {"zorvane-merge", "--help"};
  ParseMergeCommand(2, argv, out, err);
  std::vector<std::string> names;
  std::istringstream help(out.str());
  for (std::string line; std::getline(help, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    std::istringstream words(line);
    std::string spelled, type;
    words >> spelled >> type;
    if (type.empty() || type[0] < 'A' || type[0] > 'Z') continue;  // a flag: text follows
    std::istringstream each(spelled);
    for (std::string name; std::getline(each, name, ',');) names.push_back(name);
  }
  return names;
}

TEST(OptionValueTest, AnEmptyValueIsRefusedAndNeverTakenFromTheSources) {
  testing::TestFolder folder;
  fakes::FakeStoreLibrary library;
  const std::string a = folder / "a.pst", b = folder / "b.pst";
  for (const std::string& path : {a, b}) {
    library.AddStore(com::Utf8ToUtf16(path), u"S").Root->AddFolder(u"Inbox").AddItems(2);
  }
  const std::vector<std::string> options = OptionsTakingValues();
  // The help lists them all; a new one is checked as soon as it is added.
  for (const char* expected :
       {"--mode", "-o", "--target-folder", "--pst-name", "--store-name", "--into", "--json",
        "--password-file", "--protect-with-password-file", "--after", "--before", "--only",
        "--exclude-folder", "--max-size"}) {
    EXPECT_NE(std::find(options.begin(), options.end(), expected), options.end()) << expected;
  }
  for (const std::string& option : options) {
    for (const std::vector<std::string>& given :
         {std::vector<std::string>{option + "="}, std::vector<std::string>{option, ""}}) {
      std::vector<std::string> args = {"zorvane-merge"};
      args.insert(args.end(), given.begin(), given.end());
      args.insert(args.end(), {a, b, "--target-folder", folder / "out", "--pst-name", "M"});
      std::vector<const char*> argv;
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      std::ostringstream out, err;
      Console console;
      console.out = &out;
      console.err = &err;
      const std::string shown = given.size() == 1 ? given[0] : option + " \"\"";
      EXPECT_EQ(MergeMain(static_cast<int>(argv.size()), argv.data(), console), kExitNotMerged)
          << shown;
      EXPECT_NE(err.str().find(option + ": the value is empty"), std::string::npos)
          << shown << ": " << err.str();
    }
  }
  // Nothing was opened, let alone merged.
  EXPECT_EQ(library.CountCalls(fakes::FakeKind::kSession, store::dispid::kSessionOpenOrCreateStore,
                               com::InvokeKind::kMethod),
            0);
  EXPECT_EQ(library.FindStore(com::Utf8ToUtf16(folder / "out/M.pst")), nullptr);

  // A value that only looks like an option or a source is still the option's own.
  std::ostringstream out, err;
  const std::string excluded = "--exclude-folder=" + a, target = folder / "x.pst";
  const char* argv[] = {"zorvane-merge", excluded.c_str(), b.c_str(), "-o", target.c_str()};
  const ParsedCommand parsed = ParseMergeCommand(5, argv, out, err);
  ASSERT_TRUE(parsed.command.has_value()) << err.str();
  EXPECT_EQ(parsed.command->sources, std::vector<std::string>{b});
}

}  // namespace
}  // namespace zorvane::cli
