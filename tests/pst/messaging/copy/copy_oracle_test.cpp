// Every sample the independent readers can read, copied whole into a new PST: pypff must see
// the same properties (named ones compared by name) and the same attachment data; pffexport
// the same items, recipients and embedded messages; readpst the same messages; our checker
// no problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "copy_support.h"
#include "pst/messaging/pst_check.h"
#include "tests/support/readers.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using testing::CopyWholeStore;
using testing::HaveTool;
using testing::TopFolderName;
using zorvane::testing::HavePypff;
using zorvane::testing::SamplePath;
using zorvane::testing::TestFolder;

struct Listing {
  bool ok = false;
  std::vector<std::string> lines;  // normalised, sorted
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) out.push_back(part);
  return out;
}

// pypff's listing of a file, with what a copy may not keep the same made comparable: named
// properties by name, object values (which name a subnode) and embedded messages' raw data
// left out, properties that identify the source object in its store dropped from the source.
Listing PypffItems(const Store& store, bool is_source) {
  Listing listing;
  std::string command = "/usr/bin/python3 '" ZORVANE_SOURCE_DIR
                        "/tests/pst/messaging/copy/oracle/pypff_items.py' '" +
                        store.path() + "' '" + TopFolderName(store) + "' 2>/dev/null";
  testing::CommandResult r = testing::Run(command);
  if (r.status != 0) return listing;
  std::set<std::string> embedded;  // attachments that are messages
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Split(r.output, '\n')) {
    auto f = Split(line, '\t');
    if (f.size() != 4) continue;
    if (f[1] == "3705" && f[3] == "05000000") embedded.insert(f[0]);
    rows.push_back(std::move(f));
  }
  for (auto& f : rows) {
    if (f[1] == "data") {
      if (embedded.count(f[0])) continue;
      listing.lines.push_back(f[0] + " data " + f[2] + " " + f[3]);
      continue;
    }
    auto id = static_cast<std::uint16_t>(std::stoul(f[1], nullptr, 16));
    if (is_source && std::binary_search(std::begin(kNotCarried), std::end(kNotCarried), id)) {
      continue;
    }
    std::string name = f[1];
    if (id >= 0x8000) {
      const NamedProperty* n = store.named_properties().Find(id);
      name = n ? n->Describe() : "unnamed " + f[1];
    }
    std::string value = f[2] == "000d" ? "object" : f[3];
    listing.lines.push_back(f[0] + " " + name + " " + f[2] + " " + value);
  }
  // Some third-party files give one name several IDs; a copy maps by name, so those become one
  // property (with the same value, in the samples): compare distinct lines.
  std::sort(listing.lines.begin(), listing.lines.end());
  listing.lines.erase(std::unique(listing.lines.begin(), listing.lines.end()), listing.lines.end());
  listing.ok = true;
  return listing;
}

std::string Difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> only_a, only_b;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
  std::string out;
  for (std::size_t i = 0; i < only_a.size() && i < 10; ++i)
    out += "  source only: " + only_a[i] + "\n";
  for (std::size_t i = 0; i < only_b.size() && i < 10; ++i)
    out += "  copy only:   " + only_b[i] + "\n";
  return out;
}

std::vector<std::string> SampleFiles() {
  std::vector<std::string> names;
  if (!zorvane::testing::HaveSamples()) return names;
  for (const auto& e : std::filesystem::directory_iterator(ZORVANE_SAMPLES_DIR)) {
    if (e.path().extension() == ".pst") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SampleCopyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleCopyTest, IndependentReadersSeeTheSameItems) {
  ZORVANE_REQUIRE_SAMPLES();
  TestFolder scratch;
  auto source = Store::Open(SamplePath(GetParam()));
  if (!source.ok()) GTEST_SKIP() << "our reader cannot open the sample: " << source.message();
  const std::string copy_path = scratch.File("copy.pst");
  StoreCopyResult copied = CopyWholeStore(**source, copy_path);
  EXPECT_TRUE(copied.failures.empty()) << copied.failures.front();
  auto copy = Store::Open(copy_path);
  ASSERT_TRUE(copy.ok()) << copy.message();

  const std::vector<std::string> problems = CheckPst(copy_path, {.strict = true});
  EXPECT_TRUE(problems.empty()) << problems.front();

  if (HavePypff()) {
    Listing before = PypffItems(**source, true);
    if (before.ok) {
      Listing after = PypffItems(**copy, false);
      ASSERT_TRUE(after.ok) << "pypff cannot read the copy";
      EXPECT_EQ(before.lines.size(), after.lines.size());
      EXPECT_TRUE(before.lines == after.lines) << Difference(before.lines, after.lines);
    }
  }

  // pffexport renders every item with its recipients, attachments and embedded messages.
  if (HaveTool("pffexport")) {
    const std::string a = scratch.File("a"), b = scratch.File("b");
    if (testing::Run("pffexport -q -m items -f all -t '" + a + "' '" + (*source)->path() + "'")
            .status == 0) {
      ASSERT_EQ(
          testing::Run("pffexport -q -m items -f all -t '" + b + "' '" + copy_path + "'").status,
          0);
      testing::CommandResult diff =
          testing::Run("diff -r '" + a + ".export/" + TopFolderName(**source) + "' '" + b +
                       ".export/" + TopFolderName(**copy) + "'");
      EXPECT_EQ(diff.status, 0) << diff.output.substr(0, 2000);
    }
  }

  // readpst writes each message as mail; only its generated identifiers may differ.
  if (HaveTool("readpst")) {
    const std::string a = scratch.File("ra"), b = scratch.File("rb");
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    const std::string a2 = scratch.File("ra2");
    std::filesystem::create_directories(a2);
    // readpst is not deterministic on every file (one sample gives a different body on each
    // run): compare only where it agrees with itself on the source.
    if (testing::Run("readpst -q -S -o '" + a + "' '" + (*source)->path() + "'").status == 0 &&
        testing::Run("readpst -q -S -o '" + a2 + "' '" + (*source)->path() + "'").status == 0 &&
        testing::Run("diff -r -I iamunique -I '^DTSTAMP:' '" + a + "' '" + a2 + "'").status == 0) {
      // The two source runs agreeing does not make readpst deterministic on such a file, so a
      // real difference is one that every one of a few runs over the copy shows.
      auto only_child = [](const std::string& dir) {
        auto it = std::filesystem::directory_iterator(dir);
        return it == std::filesystem::directory_iterator() ? dir : it->path().string();
      };
      // readpst leaves a folder of associated items only (not copied) as an empty directory.
      testing::Run("find '" + a + "' -mindepth 1 -type d -empty -delete");
      testing::CommandResult diff;
      for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string run = b + std::to_string(attempt);
        std::filesystem::create_directories(run);
        ASSERT_EQ(testing::Run("readpst -q -S -o '" + run + "' '" + copy_path + "'").status, 0);
        testing::Run("find '" + run + "' -mindepth 1 -type d -empty -delete");
        // The top directory is named after the store.
        diff = testing::Run("diff -r -I '^UID:' -I '^DTSTAMP:' -I 'iamunique' '" + only_child(a) +
                            "' '" + only_child(run) + "'");
        if (diff.status == 0) break;
      }
      EXPECT_EQ(diff.status, 0) << diff.output.substr(0, 2000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleCopyTest, ::testing::ValuesIn(SampleFiles()),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.size() - 4);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SampleCopyTest);

TEST(SampleCopy, EmbeddedMessageKeepsItsRecipientsAndAttachments) {
  ZORVANE_REQUIRE_SAMPLES();
  TestFolder scratch;
  auto source = Store::Open(SamplePath("outlook-submessage.pst"));
  ASSERT_TRUE(source.ok()) << source.message();
  StoreCopyResult copied = CopyWholeStore(**source, scratch.File("copy.pst"));
  ASSERT_EQ(copied.messages, 1u);
  auto copy = Store::Open(scratch.File("copy.pst"));
  ASSERT_TRUE(copy.ok()) << copy.message();

  // Walk both to the embedded message and compare what it holds.
  auto embedded_of = [](const Store& store) -> std::optional<Message> {
    auto ids_or_none = [](Result<std::vector<Nid>> ids) {
      return ids.ok() ? *ids : std::vector<Nid>();
    };
    std::function<std::optional<Message>(const Folder&)> find =
        [&](const Folder& f) -> std::optional<Message> {
      for (Nid id : ids_or_none(f.MessageIds(false))) {
        auto m = store.OpenMessage(id);
        if (!m.ok()) continue;
        for (Nid aid : ids_or_none(m->AttachmentIds())) {
          auto a = m->OpenAttachment(aid);
          if (a.ok() && a->is_embedded_message()) {
            auto e = a->OpenEmbeddedMessage();
            if (e.ok()) return *e;
          }
        }
      }
      for (Nid id : ids_or_none(f.SubfolderIds())) {
        auto sub = store.OpenFolder(id);
        if (sub.ok()) {
          if (auto m = find(*sub)) return m;
        }
      }
      return std::nullopt;
    };
    auto root = store.OpenRootFolder();
    return root.ok() ? find(*root) : std::nullopt;
  };
  auto before = embedded_of(**source);
  auto after = embedded_of(**copy);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(after.has_value()) << "the copy lost its embedded message";
  EXPECT_EQ(before->subject(), after->subject());
  auto recipients_before = before->Recipients();
  auto recipients_after = after->Recipients();
  ASSERT_TRUE(recipients_before.ok() && recipients_after.ok());
  ASSERT_EQ(recipients_before->size(), recipients_after->size());
  ASSERT_FALSE(recipients_after->empty());
  EXPECT_EQ((*recipients_before)[0].GetString(prop_id::kDisplayName),
            (*recipients_after)[0].GetString(prop_id::kDisplayName));
  EXPECT_EQ(before->AttachmentIds()->size(), after->AttachmentIds()->size());
}

}  // namespace
}  // namespace zorvane::pst
