// zorvane-merge's selections run as a program on generated sources, checked with pypff: what
// the new file holds, folder by folder, is exactly what the selection lets through, a dry run
// predicts it and writes nothing, and a size limit splits the run into sound files that together
// hold every item once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "pst/messaging/pst_check.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/readers.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
const std::string kPstTool = ZORVANE_BINARY_DIR "/cli/zorvane-pst";
const std::string kLister = ZORVANE_SOURCE_DIR "/tests/cli/merge/selection/pypff_items.py";

struct Item {
  std::string folder;
  std::string message_class;
  std::optional<std::int64_t> time;  // FILETIME
};

// Every message of the file as pypff reads it.
std::vector<Item> Items(const std::string& path) {
  std::vector<Item> items;
  FILE* pipe = ::popen((kPython + " " + kLister + " '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return items;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << path;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Item item;
    std::istringstream fields(line);
    std::string time;
    std::getline(fields, item.folder, '\t');
    std::getline(fields, item.message_class, '\t');
    std::getline(fields, time, '\t');
    if (!time.empty()) item.time = std::stoll(time);
    items.push_back(std::move(item));
  }
  return items;
}

std::map<std::string, int> CountByFolder(const std::vector<Item>& items,
                                         const std::function<bool(const Item&)>& keep = nullptr) {
  std::map<std::string, int> counts;
  for (const Item& item : items) {
    if (!keep || keep(item)) ++counts[item.folder];
  }
  return counts;
}

// Midnight UTC of a day as a FILETIME.
std::int64_t FileTime(int year, unsigned month, unsigned day) {
  // Days since 1970-01-01 (proleptic Gregorian).
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
  return (days * 86400 + 11644473600LL) * 10000000LL;
}

std::int64_t JsonNumber(const std::string& json, const std::string& key) {
  // The totals come last, so the last occurrence is the total.
  const std::regex pattern("\"" + key + "\":(-?[0-9]+)");
  std::int64_t value = -1;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    value = std::stoll((*it)[1]);
  }
  return value;
}

class MergeSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePypff()) GTEST_SKIP() << "pypff is not installed";
  }

  int Run(const std::string& program, const std::vector<std::string>& args) {
    Ran ran = RunToEnd(program, args, folder_.path());
    out_ = std::move(ran.out);
    err_ = std::move(ran.err);
    return ran.status;
  }

  void Generate(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"generate", name});
    args.push_back("--quiet");
    ASSERT_EQ(Run(kPstTool, args), 0) << err_;
  }

  std::vector<std::string> PstFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      if (entry.path().extension() == ".pst") files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  TestFolder folder_;
  std::string out_, err_;
};

TEST_F(MergeSelectionTest, SkipDuplicatesKeepsOneCopyInEveryFolder) {
  Generate("a.pst", {"--messages", "120", "--folders", "3", "--contacts", "8", "--appointments",
                     "8", "--seed", "1"});
  std::filesystem::copy_file(folder_ / "a.pst", folder_ / "copy of a.pst");
  const std::map<std::string, int> source = CountByFolder(Items(folder_ / "a.pst"));
  std::map<std::string, int> twice = source;
  for (auto& [folder, count] : twice) count *= 2;

  const std::vector<std::string> sources = {"a.pst", "copy of a.pst", "--mode", "merge"};
  std::vector<std::string> args = sources;
  args.insert(args.end(), {"-o", "without.pst"});
  ASSERT_EQ(Run(kMerge, args), 0) << err_;
  EXPECT_EQ(CountByFolder(Items(folder_ / "without.pst")), twice);

  args = sources;
  args.insert(args.end(), {"-o", "with.pst", "--skip-duplicates", "--json", "with.json", "-v"});
  ASSERT_EQ(Run(kMerge, args), 0) << err_;
  EXPECT_EQ(CountByFolder(Items(folder_ / "with.pst")), source);
  EXPECT_NE(out_.find("Duplicates Skipped : "), std::string::npos);
  const std::string report = ReadWholeFile(folder_ / "with.json");
  int total = 0;
  for (const auto& [folder, count] : source) total += count;
  EXPECT_EQ(JsonNumber(report, "duplicates_skipped"), total) << report;
  EXPECT_EQ(JsonNumber(report, "items_copied"), total);

  // The dry run finds the same duplicates, and writes nothing but its report.
  const std::vector<std::string> before = PstFiles();
  args = sources;
  args.insert(args.end(),
              {"-o", "dry.pst", "--skip-duplicates", "--dry-run", "--json", "dry.json"});
  ASSERT_EQ(Run(kMerge, args), 0) << err_;
  EXPECT_EQ(PstFiles(), before);
  const std::string dry = ReadWholeFile(folder_ / "dry.json");
  EXPECT_EQ(JsonNumber(dry, "duplicates_skipped"), total) << dry;
  EXPECT_EQ(JsonNumber(dry, "items_to_copy"), total);
  EXPECT_EQ(JsonNumber(dry, "items_copied"), 0);
  EXPECT_NE(out_.find("Dry run: every source was read; nothing was written."), std::string::npos)
      << out_;
}

// The generator makes contacts that share a name and an address but not their phone number and
// company: the key picks them as candidates, and their contents keep them apart.
TEST_F(MergeSelectionTest, SimilarItemsAreKeptAndCounted) {
  Generate("c.pst", {"--messages", "10", "--contacts", "20", "--seed", "3"});
  std::filesystem::copy_file(folder_ / "c.pst", folder_ / "copy of c.pst");
  const std::map<std::string, int> source = CountByFolder(Items(folder_ / "c.pst"));
  int total = 0;
  for (const auto& [folder, count] : source) total += count;

  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    std::vector<std::string> args = {"c.pst",
                                     "copy of c.pst",
                                     "--mode",
                                     "merge",
                                     "-o",
                                     dry ? "dry.pst" : "similar.pst",
                                     "--json",
                                     "similar.json",
                                     "--skip-duplicates",
                                     "-v"};
    if (dry) args.push_back("--dry-run");
    ASSERT_EQ(Run(kMerge, args), 0) << err_;
    const std::string report = ReadWholeFile(folder_ / "similar.json");
    // Every item of the first source is kept; the second is the first again, item for item.
    EXPECT_EQ(JsonNumber(report, "duplicates_skipped"), total) << report;
    EXPECT_EQ(JsonNumber(report, dry ? "items_to_copy" : "items_copied"), total) << report;
    const std::int64_t similar = JsonNumber(report, "similar_kept");
    EXPECT_GT(similar, 0) << report;
    const std::regex logged("Similar Items Kept : ([0-9]+)");
    std::int64_t in_log = 0;
    for (auto it = std::sregex_iterator(out_.begin(), out_.end(), logged);
         it != std::sregex_iterator(); ++it) {
      in_log += std::stoll((*it)[1]);
    }
    EXPECT_EQ(in_log, similar) << out_;
    if (!dry) {
      EXPECT_EQ(CountByFolder(Items(folder_ / "similar.pst")), source);
    }
  }
}

TEST_F(MergeSelectionTest, FiltersKeepExactlyTheItemsThatQualify) {
  Generate("src.pst", {"--messages", "200", "--folders", "4", "--contacts", "10", "--appointments",
                       "10", "--seed", "11"});
  const std::vector<Item> source = Items(folder_ / "src.pst");
  const std::int64_t y2021 = FileTime(2021, 1, 1);
  const std::int64_t mid2021 = FileTime(2021, 6, 1) + 12LL * 3600 * 10000000;
  // A subfolder, named in another case and with spaces around its names: it and all below it
  // are left out.
  std::string sub;
  for (const Item& item : source) {
    if (item.folder.find('/') != std::string::npos) {
      sub = item.folder;
      break;
    }
  }
  ASSERT_FALSE(sub.empty());
  std::string sub_named = " ";
  for (char c : sub) {
    sub_named += c == '/' ? std::string(" / ") : std::string(1, static_cast<char>(std::toupper(c)));
  }
  // The command line's log shows a folder path in the form --exclude-folder takes.
  const std::string& sub_shown = sub;
  const auto is = [](const Item& item, const char* prefix) {
    return item.message_class.rfind(prefix, 0) == 0;
  };
  const struct {
    std::vector<std::string> args;
    std::function<bool(const Item&)> keep;
  } cases[] = {
      {{"--after", "2021-01-01", "--only", "mail,contacts"},
       [&](const Item& i) {
         return (is(i, "IPM.Note") || is(i, "IPM.Contact")) && i.time && *i.time >= y2021;
       }},
      {{"--before", "2021-06-01T12:00", "--only", "mail"},
       [&](const Item& i) { return is(i, "IPM.Note") && i.time && *i.time < mid2021; }},
      {{"--after", "2021-01-01", "--before", "2021-06-01T12:00:00", "--only", "MAIL"},
       [&](const Item& i) {
         return is(i, "IPM.Note") && i.time && *i.time >= y2021 && *i.time < mid2021;
       }},
      {{"--only", "contacts,calendar"},
       [&](const Item& i) { return is(i, "IPM.Contact") || is(i, "IPM.Appointment"); }},
      {{"--exclude-folder", sub_named, "--exclude-folder", "Tasks/"},
       [&](const Item& i) {
         return i.folder != "Tasks" && i.folder != sub && i.folder.rfind(sub + "/", 0) != 0;
       }},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string name = "case" + std::to_string(++number);
    SCOPED_TRACE(name);
    const std::map<std::string, int> expected = CountByFolder(source, c.keep);
    int expected_total = 0;
    for (const auto& [folder, count] : expected) expected_total += count;
    ASSERT_GT(expected_total, 0);
    ASSERT_LT(expected_total, static_cast<int>(source.size()));

    // The dry run predicts the count and leaves no file behind; the run then copies just that.
    const std::vector<std::string> before = PstFiles();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"src.pst", "--mode", "merge", "-o", name + ".pst", "--dry-run",
                             "--json", name + "-dry.json"});
    ASSERT_EQ(Run(kMerge, args), 0) << err_;
    EXPECT_EQ(PstFiles(), before);
    EXPECT_EQ(JsonNumber(ReadWholeFile(folder_ / (name + "-dry.json")), "items_to_copy"),
              expected_total);

    args.resize(c.args.size());
    args.insert(args.end(), {"src.pst", "--mode", "merge", "-o", name + ".pst", "--json",
                             name + ".json", "-v"});
    ASSERT_EQ(Run(kMerge, args), 0) << err_;
    EXPECT_EQ(CountByFolder(Items(folder_ / (name + ".pst"))), expected);
    const std::string report = ReadWholeFile(folder_ / (name + ".json"));
    EXPECT_EQ(JsonNumber(report, "items_copied"), expected_total);
    EXPECT_EQ(JsonNumber(report, "items_not_copied"), 0);
    if (c.args[0] != "--exclude-folder") {
      EXPECT_EQ(JsonNumber(report, "items_filtered"),
                static_cast<std::int64_t>(source.size()) - expected_total);
      EXPECT_NE(out_.find("Items Filtered : "), std::string::npos);
    } else {
      EXPECT_NE(out_.find("Folder Excluded : " + sub_shown + "\n"), std::string::npos) << out_;
    }
  }
}

TEST_F(MergeSelectionTest, ASizeLimitSplitsTheRunIntoSoundFilesHoldingEveryItemOnce) {
  Generate("big.pst",
           {"--messages", "300", "--folders", "3", "--attachments-mb", "6", "--seed", "3"});
  const std::map<std::string, int> source = CountByFolder(Items(folder_ / "big.pst"));
  ASSERT_EQ(Run(kMerge, {"big.pst", "--mode", "merge", "-o", "split.pst", "--max-size", "2M",
                         "--json", "s.json"}),
            0)
      << err_;
  const std::string report = ReadWholeFile(folder_ / "s.json");

  std::vector<std::string> files;
  for (const std::string& file : PstFiles()) {
    if (file != "big.pst") files.push_back(file);
  }
  ASSERT_GE(files.size(), 3u) << report;
  std::map<std::string, int> together;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_LE(std::filesystem::file_size(folder_ / file), 2u << 20);
    pst::CheckOptions strict;
    strict.strict = true;
    EXPECT_EQ(pst::CheckPst(folder_ / file, strict), std::vector<std::string>{});
    for (const auto& [folder, count] : CountByFolder(Items(folder_ / file))) {
      together[folder] += count;
    }
    EXPECT_NE(report.find("\"" + (folder_ / file) + "\""), std::string::npos) << report;
    if (file != "split.pst") {
      EXPECT_NE(out_.find("New PST file: " + (folder_ / file) + "\n"), std::string::npos);
    }
  }
  EXPECT_EQ(together, source);

  // An item larger than the limit on its own gets a file of its own, and the log says so.
  Generate("huge.pst", {"--messages", "3", "--attachments-mb", "4", "--seed", "2"});
  ASSERT_EQ(Run(kMerge, {"huge.pst", "--mode", "merge", "-o", "huge-out.pst", "--max-size", "1M"}),
            0)
      << err_;
  // A warning: shown without -v, on the error stream.
  EXPECT_NE(err_.find("is larger than the size limit on its own, so " +
                      (folder_ / "huge-out1.pst") + " will pass it"),
            std::string::npos)
      << err_;
  int copied = 0;
  for (const char* file : {"huge-out.pst", "huge-out1.pst", "huge-out2.pst"}) {
    copied += static_cast<int>(Items(folder_ / file).size());
  }
  EXPECT_EQ(copied, 3);
}

}  // namespace
}  // namespace zorvane::testing
