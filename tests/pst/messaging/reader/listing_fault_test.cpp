// Listing a folder while reads of the file fail: every listing either holds every subfolder and
// item the folder has, or is an error. A failed read must never pass for a missing table, which
// would turn a folder of messages into an empty one; nor may the checker call the file sound.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cli/write_commands.h"
#include "platform/fault_file_system.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

struct Listing {
  std::vector<Nid> subfolders, items, hidden;
  bool operator==(const Listing&) const = default;
};

void PrintTo(const Listing& listing, std::ostream* out) {
  *out << listing.subfolders.size() << " subfolders, " << listing.items.size() << " items, "
       << listing.hidden.size() << " hidden items";
}

Result<Listing> List(const Folder& folder) {
  Listing listing;
  auto subfolders = folder.SubfolderIds();
  if (!subfolders.ok()) return subfolders.status();
  auto items = folder.MessageIds(false);
  if (!items.ok()) return items.status();
  auto hidden = folder.MessageIds(true);
  if (!hidden.ok()) return hidden.status();
  return Listing{std::move(*subfolders), std::move(*items), std::move(*hidden)};
}

// Every folder of the store and its listing, read without faults.
std::vector<std::pair<Nid, Listing>> AllListings(const Store& store) {
  std::vector<std::pair<Nid, Listing>> all;
  std::vector<Nid> pending = {format::kNidRootFolder};
  while (!pending.empty()) {
    const Nid nid = pending.back();
    pending.pop_back();
    auto folder = store.OpenFolder(nid);
    EXPECT_TRUE(folder.ok()) << folder.message();
    if (!folder.ok()) continue;
    auto listing = List(*folder);
    EXPECT_TRUE(listing.ok()) << listing.message();
    if (!listing.ok()) continue;
    pending.insert(pending.end(), listing->subfolders.begin(), listing->subfolders.end());
    all.emplace_back(nid, std::move(*listing));
  }
  return all;
}

// Many small folders, so that a folder's tables often lie in another page of the node index
// than the folder itself.
std::string MakeStore(const zorvane::testing::TestFolder& scratch) {
  cli::GenerateOptions options;
  options.out_path = scratch / "many folders.pst";
  options.messages = 150;
  options.folders = 60;
  options.contacts = 5;
  options.seed = 11;
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunGenerate(options, false, out, err), 0) << err.str();
  return options.out_path;
}

// Opens the store afresh (its page caches cold), opens the folder, then fails the `at`-th read
// of the listing.
void SweepListing(const std::string& path, Nid nid, const Listing& expected,
                  std::uint64_t* failures) {
  for (std::uint64_t at = 1;; ++at) {
    platform::FaultInjectingFileSystem fs(&platform::FileSystem::Default());
    auto store = Store::Open(path, &fs);
    ASSERT_TRUE(store.ok()) << store.message();
    auto folder = (*store)->OpenFolder(nid);
    ASSERT_TRUE(folder.ok()) << folder.message();
    fs.set_fault({platform::Fault::Kind::kReadError, fs.reads() + at});
    auto listing = List(*folder);
    if (!fs.fired()) {
      ASSERT_TRUE(listing.ok()) << listing.message();
      EXPECT_EQ(*listing, expected) << "folder " << nid;
      return;
    }
    if (listing.ok()) {
      EXPECT_EQ(*listing, expected) << "folder " << nid << ", read " << at << " failed";
    } else {
      EXPECT_EQ(listing.status().code(), StatusCode::kIOError) << listing.message();
      ++*failures;
    }
  }
}

TEST(ListingFaultTest, EveryFailedReadOfAListingIsAnErrorNeverAShorterList) {
  zorvane::testing::TestFolder scratch;
  const std::string path = MakeStore(scratch);
  auto store = Store::Open(path);
  ASSERT_TRUE(store.ok()) << store.message();
  const auto listings = AllListings(**store);
  ASSERT_GT(listings.size(), 60u);
  std::uint64_t failures = 0;
  for (const auto& [nid, listing] : listings) SweepListing(path, nid, listing, &failures);
  // The sweep reached reads the listings needed.
  EXPECT_GT(failures, 0u);
}

// The checker never calls a file sound when a read failed during the check: what it could not
// read or walk is a problem it reports.
TEST(ListingFaultTest, ACheckDuringWhichAReadFailedIsNeverClean) {
  zorvane::testing::TestFolder scratch;
  const std::string path = MakeStore(scratch);
  std::uint64_t reads = 0;
  {
    platform::FaultInjectingFileSystem fs(&platform::FileSystem::Default());
    ASSERT_EQ(CheckPst(path, {.strict = true, .file_system = &fs}), std::vector<std::string>{});
    reads = fs.reads();
  }
  ASSERT_GT(reads, 10u);
  for (std::uint64_t at = 1; at <= reads; ++at) {
    platform::FaultInjectingFileSystem fs(&platform::FileSystem::Default(),
                                          {platform::Fault::Kind::kReadError, at});
    const std::vector<std::string> problems = CheckPst(path, {.strict = true, .file_system = &fs});
    ASSERT_TRUE(fs.fired()) << "read " << at;
    EXPECT_FALSE(problems.empty()) << "read " << at << " failed, and the check found nothing";
  }
}

}  // namespace
}  // namespace zorvane::pst
