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

// A file system whose files are rewritten, as far as the checks for that can tell, once
// `after` reads of them have been made.
class RewrittenAfterReads final : public platform::FileSystem {
 public:
  explicit RewrittenAfterReads(std::uint64_t after) : after_(after) {}
  std::uint64_t reads() const { return reads_; }

  Result<std::unique_ptr<platform::RandomAccessSource>> OpenSource(
      const std::string& path) override {
    auto base = real().OpenSource(path);
    if (!base.ok()) return base.status();
    return std::unique_ptr<platform::RandomAccessSource>(new Source(std::move(*base), this));
  }
  Result<std::unique_ptr<platform::WritableTarget>> CreateTarget(const std::string& p) override {
    return real().CreateTarget(p);
  }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    return real().RenameNoReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override { return real().RemoveFile(path); }
  Result<platform::FileInfo> Look(const std::string& path, platform::FollowLinks f) override {
    return real().Look(path, f);
  }
  Status CreateDirectory(const std::string& path) override { return real().CreateDirectory(path); }

 private:
  class Source final : public platform::RandomAccessSource {
   public:
    Source(std::unique_ptr<platform::RandomAccessSource> base, RewrittenAfterReads* fs)
        : base_(std::move(base)), fs_(fs) {}
    const std::string& path() const override { return base_->path(); }
    std::uint64_t size() const override { return base_->size(); }
    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
      ++fs_->reads_;
      return base_->ReadAt(offset, out);
    }
    Status CheckUnchanged() const override {
      if (fs_->reads_ >= fs_->after_) {
        return Status::Error(StatusCode::kChanged, "'" + path() + "' was rewritten");
      }
      return base_->CheckUnchanged();
    }

   private:
    std::unique_ptr<platform::RandomAccessSource> base_;
    RewrittenAfterReads* fs_;
  };
  static platform::FileSystem& real() { return platform::FileSystem::Default(); }
  std::uint64_t after_;
  std::uint64_t reads_ = 0;
};

// Nor when the file was rewritten after its last read: reads look for that only every few
// megabytes, so the verdict itself asks whether the file is still the one opened.
TEST(ListingFaultTest, ACheckOfAFileRewrittenAfterItsLastReadIsNeverClean) {
  zorvane::testing::TestFolder scratch;
  const std::string path = MakeStore(scratch);
  RewrittenAfterReads counting(~std::uint64_t{0});
  ASSERT_EQ(CheckPst(path, {.strict = true, .file_system = &counting}), std::vector<std::string>{});
  RewrittenAfterReads rewritten(counting.reads());
  const std::vector<std::string> problems =
      CheckPst(path, {.strict = true, .file_system = &rewritten});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("was rewritten"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace zorvane::pst
