// End to end on real files: zorvane-merge merges the sample PSTs in each of the three modes, and
// every source message is then found in the new file, property for property and attachment for
// attachment as pypff reads both files (named properties compared by name), in the folder the
// mode puts it in; the new file passes our checker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "pst/messaging/message_copy.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "tests/e2e/folder_contents.h"
#include "tests/support/process.h"
#include "tests/support/readers.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
const std::string kLister = ZORVANE_SOURCE_DIR "/tests/e2e/pypff_messages.py";

struct Message {
  std::string folder;
  std::string fingerprint;  // its normalised property lines
};

struct Listing {
  bool ok = false;
  std::string error;
  std::map<std::string, std::string> folder_classes;
  std::vector<Message> messages;
};

// One file as pypff reads it. Named properties get their names from the file's own map;
// object values (which name a subnode) and an embedded message's raw data are left out, and a
// source's properties that name it in its own store are dropped, as no copy carries them.
Listing ListMessages(const std::string& path, bool is_source) {
  Listing listing;
  auto store = pst::Store::Open(path);
  if (!store.ok()) {
    listing.error = store.message();
    return listing;
  }
  pst::Nid top = pst::format::kNidRootFolder;
  if (auto id = (*store)->ipm_subtree_entry_id()) top = (*store)->NidFromEntryId(*id);
  auto top_folder = (*store)->OpenFolder(top);
  if (!top_folder.ok()) {
    listing.error = top_folder.message();
    return listing;
  }
  TestFolder scratch;
  ChildProcess lister(kPython, {kLister, path, top_folder->name()}, scratch.path());
  if (lister.Wait() != 0) {
    listing.error = "pypff: " + lister.Err();
    return listing;
  }

  struct Open {
    std::string folder;
    std::vector<std::string> lines;
    std::map<std::string, bool> embedded;
  };
  std::optional<Open> current;
  auto close = [&] {
    if (!current) return;
    std::vector<std::string> lines;
    for (const std::string& line : current->lines) {
      const auto f = Split(line, '\t');
      if (f[0] == "D" && current->embedded[f[1]]) continue;
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string fingerprint;
    for (const std::string& line : lines) fingerprint += line + "\n";
    listing.messages.push_back({current->folder, fingerprint});
    current.reset();
  };
  for (const std::string& line : Split(lister.Out(), '\n')) {
    auto f = Split(line, '\t');
    if (f.empty()) continue;
    if (f[0] == "F" && f.size() >= 2) {
      listing.folder_classes[f[1]] = f.size() > 2 ? f[2] : "";
    } else if (f[0] == "M" && f.size() == 2) {
      close();
      current = Open{f[1], {}, {}};
    } else if (f[0] == "P" && f.size() == 5 && current) {
      const auto id = static_cast<std::uint16_t>(std::stoul(f[2], nullptr, 16));
      if (is_source &&
          std::binary_search(std::begin(pst::kNotCarried), std::end(pst::kNotCarried), id))
        continue;
      if (id == 0x3705 && f[4] == "05000000") current->embedded[f[1]] = true;
      std::string name = f[2];
      if (id >= 0x8000) {
        const pst::NamedProperty* named = (*store)->named_properties().Find(id);
        name = named ? named->Describe() : "unnamed " + f[2];
      }
      current->lines.push_back("P " + f[1] + " " + name + " " + f[3] + " " +
                               (f[3] == "000d" ? "object" : f[4]));
    } else if (f[0] == "D" && f.size() == 4 && current) {
      current->lines.push_back("D\t" + f[1] + "\t" + f[2] + "\t" + f[3]);
    }
  }
  close();
  listing.ok = true;
  return listing;
}

void Add(FolderContents& contents, const std::string& folder, const std::string& fingerprint) {
  contents[Lower(folder)].push_back(fingerprint);
}

struct Source {
  std::string path;
  Listing listing;
  bool damaged = false;  // read around damage (a bad header checksum): the run must say so
};

class MergeEndToEndTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::is_directory(ZORVANE_SAMPLES_DIR) || !HavePypff()) return;
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(ZORVANE_SAMPLES_DIR)) {
      if (entry.path().extension() == ".pst") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
      // Protected samples (their passwords are not known) and files that our reader or pypff
      // cannot read are not material for a comparison.
      auto store = pst::Store::Open(path);
      if (!store.ok() || (*store)->password_protected()) continue;
      Listing listing = ListMessages(path, true);
      if (listing.ok)
        sources_->push_back({path, std::move(listing), !(*store)->warnings().empty()});
    }
  }
  static void TearDownTestSuite() { sources_->clear(); }

  static inline std::vector<Source>* sources_ = new std::vector<Source>();
};

TEST_P(MergeEndToEndTest, EverySourceMessageLandsWholeWhereTheModePutsIt) {
  if (!std::filesystem::is_directory(ZORVANE_SAMPLES_DIR))
    GTEST_SKIP() << "sample PSTs not found in " << ZORVANE_SAMPLES_DIR;
  if (!HavePypff()) GTEST_SKIP() << "pypff for " << kPython << " is missing";
  ASSERT_GE(sources_->size(), 2u);
  const std::string mode = GetParam();

  TestFolder folder;
  std::vector<std::string> args = {"--mode",     mode,          "--target-folder", folder.path(),
                                   "--pst-name", "Merged",      "--store-name",    "Everything",
                                   "--json",     "report.json", "--quiet"};
  for (const Source& source : *sources_) args.push_back(source.path);
  ChildProcess merge(kMerge, args, folder.path());
  // Every message still lands whole; a source read around damage makes the run end "with
  // errors", and the log names what was found.
  const bool any_damaged = std::any_of(sources_->begin(), sources_->end(),
                                       [](const Source& source) { return source.damaged; });
  ASSERT_EQ(merge.Wait(), any_damaged ? 1 : 0) << merge.Err();
  const std::string target = folder / "Merged.pst";
  EXPECT_EQ(pst::CheckPst(target, {.strict = true}), std::vector<std::string>{});

  // Where each source's folders went: Join names come from the report.
  std::vector<std::string> join_folders;
  if (mode == "join") {
    ChildProcess names(kPython,
                       {"-c",
                        "import json; [print(s['join_folder']) for s in "
                        "json.load(open('report.json'))['sources']]"},
                       folder.path());
    ASSERT_EQ(names.Wait(), 0) << names.Err();
    join_folders = Split(names.Out(), '\n');
    ASSERT_EQ(join_folders.size(), sources_->size());
  }

  FolderContents expected;
  std::size_t expected_count = 0;
  for (std::size_t k = 0; k < sources_->size(); ++k) {
    const Listing& listing = (*sources_)[k].listing;
    for (const Message& message : listing.messages) {
      if (mode == "contacts") {
        // The folder and every folder above it must be a contacts folder.
        bool taken = true;
        for (std::size_t end = 0; taken && end != std::string::npos;) {
          end = message.folder.find('/', end + 1);
          const auto found = listing.folder_classes.find(message.folder.substr(0, end));
          taken = found != listing.folder_classes.end() && IsContactsClass(found->second);
        }
        if (!taken) continue;
      }
      const std::string place =
          mode == "join" ? join_folders[k] + "/" + message.folder : message.folder;
      Add(expected, place, message.fingerprint);
      ++expected_count;
    }
  }
  ASSERT_GT(expected_count, 0u);
  RecordProperty("sources", static_cast<int>(sources_->size()));
  RecordProperty("messages", static_cast<int>(expected_count));

  const Listing merged = ListMessages(target, false);
  ASSERT_TRUE(merged.ok) << merged.error;
  FolderContents actual;
  for (const Message& message : merged.messages) Add(actual, message.folder, message.fingerprint);
  EXPECT_EQ(merged.messages.size(), expected_count);
  const std::string differences = Differences(expected, actual, 3000);
  EXPECT_TRUE(differences.empty()) << differences;
}

INSTANTIATE_TEST_SUITE_P(Modes, MergeEndToEndTest, ::testing::Values("join", "merge", "contacts"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zorvane::testing
