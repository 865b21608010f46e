// The writer's life: creating the file under a temporary name, the sticky first failure, the
// name the file takes and keeps, and closing.
#include "pst/ndb/database_writer.h"

#include <cerrno>

#include "pst/ndb/page.h"

namespace zorvane::pst {

namespace {

// Errors from the file name it; until the first commit that is the temporary name, which means
// nothing to the user, so it is replaced by the target's.
Status NamingTarget(const Status& s, const std::string& temporary, const std::string& path) {
  if (s.ok() || temporary.empty()) return s;
  std::string message = s.message();
  for (std::size_t at = message.find(temporary); at != std::string::npos;
       at = message.find(temporary, at + path.size())) {
    message.replace(at, temporary.size(), path);
  }
  return Status::Error(s.code(), message);
}

}  // namespace

NodeDatabaseWriter::NodeDatabaseWriter(platform::FileSystem* fs,
                                       std::unique_ptr<platform::WritableTarget> file,
                                       std::string path, BlockEncoding encoding)
    : fs_(fs),
      file_(std::move(file)),
      path_(std::move(path)),
      temporary_path_(file_->path()),
      encoding_(encoding),
      allocator_(file_.get(), format::kUnicodeLayout) {
  nid_counters_.fill(0x400);
  nid_counters_[format::kNidTypeSearchFolder] = 0x4000;
  nid_counters_[format::kNidTypeNormalMessage] = 0x10000;
  nid_counters_[format::kNidTypeAssocMessage] = 0x8000;
  auto reader = [this](BlockRef ref) { return ReadPage(ref); };
  nbt_ = std::make_unique<PageBTreeWriter>(format::kPageNbt, layout(), BlockRef{}, reader);
  bbt_ = std::make_unique<PageBTreeWriter>(format::kPageBbt, layout(), BlockRef{}, reader);
}

NodeDatabaseWriter::~NodeDatabaseWriter() {
  // A file that never took its name holds no commit: nothing in it is worth keeping. Its name is
  // removed only while it still stands for this file (looked at before the file is let go).
  if (!named_) {
    auto ours = file_->NamedBy(temporary_path_);
    (void)file_->Close();
    if (ours.ok() && *ours) (void)fs_->RemoveFile(temporary_path_);
  }
}

Status NodeDatabaseWriter::Fail(const std::string& what) const {
  return Status::Error(path() + ": " + what);
}

Status NodeDatabaseWriter::Sticky(Status s) {
  if (!s.ok() && failure_.ok()) failure_ = NamingTarget(s, temporary_path_, path_);
  return s.ok() ? s : failure_;
}

Result<std::unique_ptr<NodeDatabaseWriter>> NodeDatabaseWriter::Create(const std::string& path,
                                                                       BlockEncoding encoding,
                                                                       platform::FileSystem* fs) {
  if (encoding != BlockEncoding::kNone && encoding != BlockEncoding::kPermute) {
    return Status::Error(path + ": only the \"none\" and \"compressible\" encodings are written");
  }
  if (fs == nullptr) fs = &platform::FileSystem::Default();
  const std::string temporary = platform::FileSystem::TemporaryNameFor(path);
  // Refuse an existing target now rather than after the first commit.
  if (auto existing = fs->OpenSource(path); existing.ok()) {
    return platform::SystemCallError("Cannot create", path, EEXIST);
  }
  // What a run killed before its first commit left under this name goes now.
  fs->RemoveStaleTemporaries(
      path, [](std::span<const std::uint8_t> head) { return IsWrittenByThisProgram(head); });
  auto file = fs->CreateTarget(temporary);
  if (!file.ok()) return NamingTarget(file.status(), temporary, path);
  std::unique_ptr<NodeDatabaseWriter> db(
      new NodeDatabaseWriter(fs, std::move(*file), path, encoding));
  db->final_mode_ = 0666 & ~platform::ProcessUmask();
  // A header from the first write on (its maps marked not valid, nothing reached from it), so
  // that a run killed before its first commit leaves a temporary the next run can prove its own.
  Header first = NewHeader(encoding);
  first.amap_valid = kAMapInvalid;
  first.unused_padding = kWriterMark;
  if (Status s = db->Sticky(db->file_->WriteAt(0, EncodeHeader(first))); !s.ok()) return s;
  // An empty density list, as Outlook leaves in a new file; it lies in the header's reserved
  // area, outside every AMap.
  std::vector<std::uint8_t> dlist(format::kPageSize, 0);
  WritePageTrailer(dlist, format::kPageDlist, amap::kDListOffset, db->next_page_bid_++,
                   db->layout());
  if (Status s = db->Sticky(db->file_->WriteAt(amap::kDListOffset, dlist)); !s.ok()) return s;
  return db;
}

Status NodeDatabaseWriter::CheckStillNamed() {
  if (!named_) return Status::Ok();
  auto named = file_->NamedBy(path_);
  if (!named.ok()) return Sticky(named.status());
  if (*named) return Status::Ok();
  return Sticky(Status::Error(
      StatusCode::kChanged,
      path_ + ": the file was replaced or removed while this program wrote to it (another file "
              "now has its name, or none does); what was added since it opened is not in the "
              "file of that name"));
}

Status NodeDatabaseWriter::Close() {
  if (closed_) return failure_;
  Status s = failure_.ok() ? Commit() : failure_;
  closed_ = true;
  Status c = file_->Close();
  if (!s.ok()) return s;
  return Sticky(std::move(c));
}

}  // namespace zorvane::pst
