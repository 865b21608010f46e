// pst-extractor (the java-libpst lineage, from npm) as an oracle for every kind of file this
// project writes: generated stores (one with a folder of 1,200 messages, whose contents table
// spans many blocks), `zorvane-pst copy` of each sample and `zorvane-merge` in each mode of
// each sample, alone or with a generated store. Each written file must list the same folders and
// messages (subject, bodies, sender, times, recipients, attachment bytes) as pst-extractor lists
// for its sources, and pass `zorvane-pst check --strict`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "pst/ltp/heap.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "pst/util/endian.h"
#include "tests/e2e/folder_contents.h"
#include "tests/support/process.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

// The ZORVANE_* macros must expand to string literals, since each is joined to its path by literal
// concatenation.
const std::string kZorvanePst = ZORVANE_BINARY_DIR "/cli/zorvane-pst";
const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
const std::string kLister = ZORVANE_SOURCE_DIR "/tools/readers/pst_listing.js";
const std::string kReader = ZORVANE_SOURCE_DIR "/tools/readers/node_modules/pst-extractor";
const std::string kTimeout = "/usr/bin/timeout";
const std::string kPython = "/usr/bin/python3";
// A reader that loops on a table it cannot parse must fail the test, not hang it.
const std::string kReaderSeconds = "120";

// Returns the first of the fixed paths that this user may execute; PATH is not searched. With none
// of them it returns nullopt.
std::optional<std::string> NodeProgram() {
  for (const char* path : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

// ListWithPstExtractor dereferences NodeProgram() without a check, so a test must get true from
// here before it lists anything.
bool HaveReader() {
  return NodeProgram() && ::access(kTimeout.c_str(), X_OK) == 0 &&
         std::filesystem::exists(kReader + "/package.json");
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: from a
// helper it would leave only the helper, and the test would run on.
#define REQUIRE_READER()                                                                 \
  do {                                                                                   \
    if (!HaveReader())                                                                   \
      GTEST_SKIP() << "pst-extractor is not installed (scripts/install-deps puts it in " \
                   << kReader << ")";                                                    \
  } while (0)

// The top of the personal folders, where the listing starts.
std::string TopFolderName(const std::string& path) {
  // A store or folder that cannot be opened gives an empty name instead of a test failure, so this
  // also works on samples that our own reader refuses.
  auto store = pst::Store::Open(path);
  if (!store.ok()) return "";
  pst::Nid top = pst::format::kNidRootFolder;
  if (auto id = (*store)->ipm_subtree_entry_id()) top = (*store)->NidFromEntryId(*id);
  auto folder = (*store)->OpenFolder(top);
  return folder.ok() ? folder->name() : "";
}

// While `ok` is false, `error` says why and the containers are empty. A fingerprint is all the
// text after the first tab of a message's line. `messages` is a vector so that equal messages in
// one folder are each kept.
struct Listing {
  bool ok = false;
  std::string error;
  std::map<std::string, std::string> folder_classes;          // path -> container class
  std::map<std::string, std::size_t> folder_counts;           // path -> items listed
  std::vector<std::pair<std::string, std::string>> messages;  // path, fingerprint
};

// Runs the listing script under `timeout` and parses its output line by line: a kind letter, one
// separator, the folder path, a tab, then the fields. The scratch folder is only the script's
// working folder and goes away on return; the result holds its own strings.
Listing ListWithPstExtractor(const std::string& path) {
  Listing listing;
  TestFolder scratch;
  ChildProcess lister(kTimeout,
                      {kReaderSeconds, *NodeProgram(), kLister, path, TopFolderName(path)},
                      scratch.path());
  const int status = lister.Wait();
  if (status != 0) {
    // `timeout` exits with 124 when it had to stop the program, which tells a hang from a reader
    // error. The reader's error text is cut to 500 bytes to keep the message short.
    listing.error = "pst-extractor (exit " + std::to_string(status) +
                    (status == 124 ? ", timed out" : "") + "): " + lister.Err().substr(0, 500);
    return listing;
  }
  for (const std::string& line : Split(lister.Out(), '\n')) {
    // substr(2) below throws on a line of one character, and an empty line has no kind letter.
    if (line.size() < 2) continue;
    const std::size_t tab = line.find('\t');
    // For "M Inbox", a tab and "Hi", the tab is at 7, so 5 characters from position 2 give
    // "Inbox". Without a tab the count is still huge, and the folder is the rest of the line.
    const std::string folder = line.substr(2, tab - 2);
    const std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (line[0] == 'F') {
      auto f = Split(rest, '\t');
      listing.folder_classes[folder] = f.empty() ? "" : f[0];
      // A missing count is taken as 0, but one that is not a number makes stoul throw and fails
      // the test.
      listing.folder_counts[folder] = f.size() > 1 ? std::stoul(f[1]) : 0;
    } else if (line[0] == 'M') {
      listing.messages.emplace_back(folder, rest);
    }
  }
  listing.ok = true;
  return listing;
}

using Contents = FolderContents;  // folder -> fingerprints

// Writes a generated store; `messages` all land in one folder when `folders` is 1.
std::string Generate(const TestFolder& scratch, const std::string& name, int messages, int folders,
                     int seed, std::vector<std::string> extra = {}) {
  const std::string path = scratch / name;
  std::vector<std::string> args = {"generate",   path,
                                   "--messages", std::to_string(messages),
                                   "--folders",  std::to_string(folders),
                                   "--seed",     std::to_string(seed),
                                   "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string err;
  const int status = RunProgram(kZorvanePst, args, scratch.path(), nullptr, &err);
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The path is returned
  // even after a failure, so the caller's own checks run next.
  EXPECT_EQ(status, 0) << err;
  return path;
}

// Joins the problems into one text, one a line, so that comparing it with "" prints them all when
// the test fails.
std::string StrictProblems(const std::string& path) {
  std::string out;
  for (const std::string& p : pst::CheckPst(path, {.strict = true})) out += p + "\n";
  return out;
}

// Our own reader's folders and subjects, in the listing's terms, for a file that has no source.
Contents OurSubjects(const std::string& path) {
  Contents out;
  auto store = pst::Store::Open(path);
  EXPECT_TRUE(store.ok()) << store.message();
  // The EXPECT above does not leave the function, so this return keeps a store that failed to open
  // from being dereferenced.
  if (!store.ok()) return out;
  pst::Nid top = pst::format::kNidRootFolder;
  if (auto id = (*store)->ipm_subtree_entry_id()) top = (*store)->NidFromEntryId(*id);
  // A std::function, because the lambda calls itself by name. The ASSERTs inside return from the
  // current call of `walk` only: the failure is recorded, that folder's remaining work is dropped,
  // and its parent goes on with the next subfolder.
  std::function<void(pst::Nid, const std::string&)> walk = [&](pst::Nid nid,
                                                               const std::string& folder_path) {
    auto folder = (*store)->OpenFolder(nid);
    ASSERT_TRUE(folder.ok()) << folder.message();
    auto messages = folder->MessageIds(false);
    ASSERT_TRUE(messages.ok()) << messages.message();
    // Taking the reference adds the folder even when it holds no messages, so an empty folder
    // takes part in the comparison too.
    auto& list = out[folder_path];
    for (pst::Nid mid : *messages) {
      auto m = (*store)->OpenMessage(mid);
      ASSERT_TRUE(m.ok()) << m.message();
      list.push_back(m->subject());
    }
    auto subs = folder->SubfolderIds();
    ASSERT_TRUE(subs.ok()) << subs.message();
    for (pst::Nid sub : *subs) {
      auto child = (*store)->OpenFolder(sub);
      ASSERT_TRUE(child.ok()) << child.message();
      // The top is "." and is not part of the paths below it: a child is "Inbox", and a child of
      // that "Inbox/Old".
      walk(sub, folder_path == "." ? child->name() : folder_path + "/" + child->name());
    }
  };
  walk(top, ".");
  return out;
}

// Runs while the tests are being registered, so a missing folder must give an empty list and not
// an error. The names are sorted because directory order is unspecified, and the test order would
// otherwise vary between machines.
std::vector<std::string> Samples() {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(ZORVANE_SAMPLES_DIR)) return names;
  for (const auto& e : std::filesystem::directory_iterator(ZORVANE_SAMPLES_DIR)) {
    if (e.path().extension() == ".pst") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest allows only letters, digits and underscores here and needs unique names, so two
// samples must differ in more than punctuation: "a-b.pst" and "a b.pst" both become "a_b_pst". The
// cast matters because isalnum is undefined for negative char values.
std::string TestName(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

TEST(PstExtractorOracle, ReadsGeneratedStoresWithALargeFolder) {
  REQUIRE_READER();
  TestFolder scratch;
  const struct {
    const char* name;
    int messages, folders, seed;
    std::vector<std::string> extra;
  } cases[] = {
      {"small.pst", 3, 1, 1, {}},
      {"mixed.pst", 60, 4, 2, {"--attachments-mb", "2", "--contacts", "6", "--appointments", "6"}},
      {"large.pst", 1200, 1, 3, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Generate(scratch, c.name, c.messages, c.folders, c.seed, c.extra);
    EXPECT_EQ(StrictProblems(path), "");
    const Listing theirs = ListWithPstExtractor(path);
    ASSERT_TRUE(theirs.ok) << theirs.error;
    Contents listed;
    // Adds each folder with an empty list first, to match the empty folders that OurSubjects
    // keeps.
    for (const auto& [folder, count] : theirs.folder_counts) listed[folder];
    for (const auto& [folder, fingerprint] : theirs.messages) {
      // Only the first field is compared, since OurSubjects gives nothing but subjects. Without a
      // tab, find gives npos and the whole text is kept.
      listed[folder].push_back(fingerprint.substr(0, fingerprint.find('\t')));
    }
    EXPECT_EQ(Differences(OurSubjects(path), listed), "");
  }

  // The large folder's contents table spans at least three row-matrix blocks (all but the last
  // filled to the full block size, which check --strict holds it to).
  auto store = pst::Store::Open(scratch / "large.pst");
  ASSERT_TRUE(store.ok()) << store.message();
  auto top = (*store)->OpenFolder((*store)->NidFromEntryId(*(*store)->ipm_subtree_entry_id()));
  ASSERT_TRUE(top.ok()) << top.message();
  // The largest count over the top's direct subfolders, so the test need not know which of them
  // holds the 1,200 messages.
  std::size_t most_blocks = 0;
  auto subs = top->SubfolderIds();
  ASSERT_TRUE(subs.ok());
  for (pst::Nid sub : *subs) {
    auto node = (*store)->database().OpenNode(
        pst::format::SiblingNid(sub, pst::format::kNidTypeContentsTable));
    ASSERT_TRUE(node.ok()) << node.message();
    auto heap = pst::Heap::Open(*node, pst::heap_format::kClientTableContext);
    ASSERT_TRUE(heap.ok()) << heap.message();
    auto info = heap->Get(heap->user_root());
    // The table's header must hold 22 bytes, which covers the four read at offset 14 (bytes 14 to
    // 17): the reference to the table's rows.
    ASSERT_TRUE(info.ok() && info->size() >= 22);
    const std::uint32_t rows = pst::LoadU32(info->data() + 14);
    // Zero means no rows, and a heap id means the rows lie in the heap itself. Only rows in a
    // subnode have a block tree of their own to count.
    if (rows == 0 || pst::heap_format::IsHid(rows)) continue;
    auto matrix = node->OpenSubnode(rows);
    ASSERT_TRUE(matrix.ok()) << matrix.message();
    auto tree = matrix->OpenData();
    ASSERT_TRUE(tree.ok()) << tree.message();
    most_blocks = std::max(most_blocks, tree->block_count());
  }
  EXPECT_GE(most_blocks, 3u);
}

// A copy of each sample that both readers open lists what the sample lists.
class CopyOracleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CopyOracleTest, ListsWhatTheSourceLists) {
  REQUIRE_READER();
  const std::string source = SamplePath(GetParam());
  const Listing before = ListWithPstExtractor(source);
  // A sample that pst-extractor cannot read proves nothing about the copy, so it is skipped. Once
  // the source could be read, failing to read the copy is a real failure.
  if (!before.ok) GTEST_SKIP() << "pst-extractor cannot read the sample: " << before.error;
  TestFolder scratch;
  const std::string copy = scratch / "copy.pst";
  std::string err;
  const int status =
      RunProgram(kZorvanePst, {"copy", copy, source, "--quiet"}, scratch.path(), nullptr, &err);
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(StrictProblems(copy), "");
  const Listing after = ListWithPstExtractor(copy);
  ASSERT_TRUE(after.ok) << after.error;
  // Compares the set of folders as well as the counts, so an empty folder lost in the copy shows
  // up here; the grouping below sees only folders with messages.
  EXPECT_EQ(after.folder_counts, before.folder_counts);
  Contents expected, actual;
  for (const auto& [folder, m] : before.messages) expected[folder].push_back(m);
  for (const auto& [folder, m] : after.messages) actual[folder].push_back(m);
  EXPECT_EQ(Differences(expected, actual), "");
}

INSTANTIATE_TEST_SUITE_P(Samples, CopyOracleTest, ::testing::ValuesIn(Samples()),
                         [](const auto& info) { return TestName(info.param); });
// Without samples the suite has no instances, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CopyOracleTest);

// zorvane-merge of one sample in one mode, alone or with a generated store.
struct MergeCase {
  std::string sample;
  std::string mode;
  bool with_generated = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MergeCase.
void PrintTo(const MergeCase& c, std::ostream* out) {
  *out << c.sample << " in " << c.mode << " mode"
       << (c.with_generated ? " with a generated store" : "");
}

std::vector<MergeCase> MergeCases() {
  std::vector<MergeCase> cases;
  for (const std::string& sample : Samples()) {
    // Protected samples need their passwords, which are not known.
    auto store = pst::Store::Open(SamplePath(sample));
    // Samples left out here get no test at all, not even a skipped one.
    if (!store.ok() || (*store)->password_protected()) continue;
    for (const char* mode : {"join", "merge", "contacts"}) {
      // Each sample gives six cases: three modes, each with and without the generated store.
      for (bool with_generated : {false, true}) cases.push_back({sample, mode, with_generated});
    }
  }
  return cases;
}

class MergeOracleTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeOracleTest, ListsEverySourceMessageWhereTheModePutsIt) {
  REQUIRE_READER();
  const MergeCase& c = GetParam();
  TestFolder scratch;
  std::vector<std::string> sources = {SamplePath(c.sample)};
  if (c.with_generated)
    sources.push_back(
        Generate(scratch, "generated.pst", 40, 3, 7, {"--attachments-mb", "1", "--contacts", "5"}));
  std::vector<Listing> listings;
  for (const std::string& source : sources) {
    listings.push_back(ListWithPstExtractor(source));
    if (!listings.back().ok) {
      GTEST_SKIP() << "pst-extractor cannot read a source: " << listings.back().error;
    }
  }

  std::vector<std::string> args = {"--mode",     c.mode,        "--target-folder", scratch.path(),
                                   "--pst-name", "Merged",      "--store-name",    "Everything",
                                   "--json",     "report.json", "--quiet"};
  // The order of `sources` is the order of `listings` and of the program's arguments, and
  // `join_folders` is matched to them by index.
  args.insert(args.end(), sources.begin(), sources.end());
  std::string err;
  const int status = RunProgram(kMerge, args, scratch.path(), nullptr, &err);
  ASSERT_EQ(status, 0) << err;
  const std::string target = scratch / "Merged.pst";
  EXPECT_EQ(StrictProblems(target), "");

  std::vector<std::string> join_folders;
  if (c.mode == "join") {
    // Reads the join folder names from the merge's own report instead of working them out, one a
    // line in the report's order. The relative path works because both programs run in the scratch
    // folder.
    ChildProcess names(kPython,
                       {"-c",
                        "import json; [print(s['join_folder']) for s in "
                        "json.load(open('report.json'))['sources']]"},
                       scratch.path());
    ASSERT_EQ(names.Wait(), 0) << names.Err();
    join_folders = Split(names.Out(), '\n');
    ASSERT_EQ(join_folders.size(), sources.size());
  }
  Contents expected;
  for (std::size_t k = 0; k < listings.size(); ++k) {
    for (const auto& [folder, fingerprint] : listings[k].messages) {
      if (c.mode == "contacts") {
        // The folder and every folder above it must be contacts folders.
        bool taken = folder != ".";
        // Checks each prefix of the path. For "Contacts/Friends/Old", `end` is 8, then 16, then
        // npos, giving "Contacts", "Contacts/Friends" and the whole path. The loop stops after
        // npos or at the first folder that is not a contacts folder; one missing from the listing
        // counts as such.
        for (std::size_t end = 0; taken && end != std::string::npos;) {
          end = folder.find('/', end + 1);
          const auto found = listings[k].folder_classes.find(folder.substr(0, end));
          taken = found != listings[k].folder_classes.end() && IsContactsClass(found->second);
        }
        if (!taken) continue;
      }
      std::string place = folder;
      // Messages directly in a source's top folder land in its join folder itself; the others keep
      // their path below it.
      if (c.mode == "join")
        place = folder == "." ? join_folders[k] : join_folders[k] + "/" + folder;
      // Both sides are keyed in lower case, so "Inbox" from one source and "INBOX" from another
      // are expected in one folder, whichever spelling the merged file keeps.
      expected[Lower(place)].push_back(fingerprint);
    }
  }
  const Listing merged = ListWithPstExtractor(target);
  ASSERT_TRUE(merged.ok) << merged.error;
  Contents actual;
  for (const auto& [folder, fingerprint] : merged.messages) {
    actual[Lower(folder)].push_back(fingerprint);
  }
  EXPECT_EQ(Differences(expected, actual), "");
}

INSTANTIATE_TEST_SUITE_P(
    SamplesAndModes, MergeOracleTest, ::testing::ValuesIn(MergeCases()), [](const auto& info) {
      // Dropping 4 characters removes ".pst", which Samples() guarantees. "a-b.pst" in join mode
      // with a generated store becomes "a_b_join_with_generated".
      return TestName(info.param.sample.substr(0, info.param.sample.size() - 4) + "_" +
                      info.param.mode + (info.param.with_generated ? "_with_generated" : ""));
    });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MergeOracleTest);

}  // namespace
}  // namespace zorvane::testing
