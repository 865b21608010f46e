// The writer's life and its commit policy: creating a new store, committing when enough is
// held, closing.
#include "pst/messaging/store_writer.h"

#include "pst/messaging/password.h"

namespace zorvane::pst {

PstWriter::PstWriter(std::unique_ptr<NodeDatabaseWriter> db, PstCreateOptions options)
    : db_(std::move(db)), options_(std::move(options)) {}

PstWriter::~PstWriter() = default;

Result<std::unique_ptr<PstWriter>> PstWriter::Create(const std::string& path,
                                                     const PstCreateOptions& options) {
  auto db = NodeDatabaseWriter::Create(path, options.encoding, options.file_system);
  if (!db.ok()) return db.status();
  if (options.file_mode.has_value()) (*db)->set_final_mode(*options.file_mode);
  std::unique_ptr<PstWriter> writer(new PstWriter(std::move(*db), options));
  if (options.password.has_value() && !options.password->empty()) {
    writer->password_crc_ = PasswordCrc(*options.password);
  }
  if (Status s = writer->BuildMinimalStore(); !s.ok()) return s;
  if (Status s = writer->Commit(); !s.ok()) return s;
  return writer;
}

bool PstWriter::CommitDue() const {
  // Rows wait only in folders changed since the last commit; a large folder sends its own to its
  // table at held_rows_limit, so this bounds the many small ones.
  constexpr std::size_t kHeldRowBytes = 4u << 20;
  if (db_->commit_due()) return true;
  std::size_t held = 0;
  for (Nid nid : dirty_) {
    auto it = folders_.find(nid);
    if (it == folders_.end()) continue;
    held += it->second.contents.memory_bytes() + it->second.assoc_contents.memory_bytes();
    if (held >= kHeldRowBytes) return true;
  }
  return false;
}

bool PstWriter::Untouched() const {
  return appending_ && db_->commit_count() == opened_commit_count_ && !db_->has_changes() &&
         dirty_.empty() && !names_.dirty();
}

Status PstWriter::Commit() {
  if (closed_) return db_->Fail("the file is already closed");
  // A file opened to append to and left as it was is not written at all, not even its header.
  if (Untouched()) return db_->failure();
  if (Status s = FlushFolders(); !s.ok()) return s;
  if (Status s = WriteNameMap(); !s.ok()) return s;
  if (Status s = db_->Commit(); !s.ok()) return s;
  last_commit_ = std::chrono::steady_clock::now();
  return Status::Ok();
}

Status PstWriter::MaybeCommit() {
  bool by_time = options_.commit_interval.count() > 0 &&
                 std::chrono::steady_clock::now() - last_commit_ >= options_.commit_interval;
  bool by_size = options_.commit_bytes > 0 && db_->bytes_since_commit() >= options_.commit_bytes;
  return by_time || by_size ? Commit() : Status::Ok();
}

Status PstWriter::Close() {
  if (closed_) return Status::Ok();
  if (Untouched()) {
    closed_ = true;
    return db_->CloseWithoutCommit();
  }
  Status s = FlushFolders();
  if (s.ok()) s = WriteNameMap();
  Status c = db_->Close();
  closed_ = true;
  return s.ok() ? c : s;
}

}  // namespace zorvane::pst
