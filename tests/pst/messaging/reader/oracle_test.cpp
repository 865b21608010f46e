// Our reader against an independent one (pypff): folder names, item counts, subjects and
// attachment sizes must agree for every sample pypff can read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pst/messaging/store.h"
#include "pst/util/endian.h"
#include "tests/support/readers.h"
#include "tests/support/samples.h"

namespace zorvane::pst {
namespace {

using testing::kPython;
using zorvane::testing::HavePypff;
using zorvane::testing::SamplePath;

// Runs the listing script; empty optional when pypff cannot read the file.
std::optional<std::vector<std::string>> PypffListing(const std::string& pst) {
  // The single quotes keep a path with spaces as one argument, so the path itself must hold no
  // single quote. The script's error output is dropped because only its exit status matters here.
  std::string command = std::string(kPython) + " '" + ZORVANE_SOURCE_DIR +
                        "/tests/pst/messaging/reader/oracle/pypff_listing.py' '" + pst +
                        "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  // The pipe is read to its end before pclose, since a child blocked on a full pipe would never
  // exit.
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // A script that ends with an error gives no listing at all, even if it had already printed some
  // lines.
  if (pclose(pipe) != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by a newline becomes a line: "a\nb\n" gives "a" and "b", and a tail without a
  // newline would be dropped.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Returns the size as text for the listing line. An attachment without data gives "0". A failure
// gives "?", which shows up as a difference in the comparison instead of ending the walk.
std::string AttachmentSize(const Attachment& a) {
  const PropertyValue* v = a.properties().Find(prop_id::kAttachDataBinary);
  if (!v) return "0";
  // For an embedded message pypff gives the size of the message's own property data.
  if (v->type == prop_type::kObject) {
    if (v->data.size() < 4) return "?";
    // The first four bytes of an object value are the ID of the subnode that holds the message,
    // hence the length check before the load.
    auto sub = a.node().OpenSubnode(LoadU32(v->data.data()));
    if (!sub.ok()) return "?";
    auto data = sub->OpenData();
    return data.ok() ? std::to_string(data->size()) : "?";
  }
  return std::to_string(v->size);
}

// Lists each folder before its messages and subfolders; the starting folder itself gets no line.
// The return type is void because the ASSERT macros return from the function. A failed one ends
// only the current call, and the callers carry on.
void OurListing(const Store& store, const Folder& folder, const std::string& path,
                std::vector<std::string>* out) {
  auto ids = folder.SubfolderIds();
  ASSERT_TRUE(ids.ok()) << ids.message();
  for (Nid id : *ids) {
    auto sub = store.OpenFolder(id);
    ASSERT_TRUE(sub.ok()) << sub.message();
    // Only the top level has an empty path, so "A" with a subfolder "B" gives "A" and "A/B"
    // without a leading slash.
    std::string joined = path.empty() ? sub->name() : path + "/" + sub->name();
    auto messages = sub->MessageIds(false);
    ASSERT_TRUE(messages.ok()) << messages.message();
    out->push_back("F " + joined + "\t" + std::to_string(messages->size()));
    for (Nid mid : *messages) {
      auto m = store.OpenMessage(mid);
      ASSERT_TRUE(m.ok()) << m.message();
      std::string sizes;
      auto atts = m->AttachmentIds();
      ASSERT_TRUE(atts.ok()) << atts.message();
      for (Nid aid : *atts) {
        auto a = m->OpenAttachment(aid);
        ASSERT_TRUE(a.ok()) << a.message();
        // Sizes of 10 and 20 are written "10,20"; a message without attachments ends in an empty
        // field.
        if (!sizes.empty()) sizes += ",";
        sizes += AttachmentSize(*a);
      }
      out->push_back("M " + joined + "\t" + m->subject() + "\t" + sizes);
    }
    OurListing(store, *sub, joined, out);
  }
}

TEST(Oracle, AgreesWithPypffOnEverySample) {
  ZORVANE_REQUIRE_SAMPLES();
  if (!HavePypff()) GTEST_SKIP() << "pypff for /usr/bin/python3 is not installed";
  std::vector<std::string> compared;
  for (const auto& entry : std::filesystem::directory_iterator(ZORVANE_SAMPLES_DIR)) {
    if (entry.path().extension() != ".pst") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    auto theirs = PypffListing(path);
    if (!theirs) {
      // pypff refuses the file with the damaged header and thirdparty-chunk.pst (odd value
      // types); the store tests cover what ours reads there.
      continue;
    }
    auto store = Store::Open(path);
    ASSERT_TRUE(store.ok()) << store.message();
    auto root = (*store)->OpenRootFolder();
    ASSERT_TRUE(root.ok()) << root.message();
    std::vector<std::string> ours;
    OurListing(**store, *root, "", &ours);
    // Our lines come in tree order and are sorted here, while the script's lines are compared as
    // they come, so the script must print them in the same sorted order.
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, *theirs);
    compared.push_back(entry.path().filename().string());
  }
  // Without a minimum the test would pass even if pypff refused every file.
  EXPECT_GE(compared.size(), 12u) << ::testing::PrintToString(compared);
}

}  // namespace
}  // namespace zorvane::pst
