/*
 * Hands file operations on to a base file system, counts the writes, syncs and reads made through
 * it, and answers the ones the Fault picks with an error. What the base opens is wrapped, and the
 * wrapper asks OnRead, OnWrite or OnSync before it touches the base file. Counters and the fired
 * flag live in the file system, so all files opened from it share them, and it must outlive those
 * files. Operations on names pass through uncounted.
 */
#include "platform/fault_file_system.h"

#include <cerrno>

namespace zorvane::platform {
namespace {

class FaultySource final : public RandomAccessSource {
 public:
  FaultySource(std::unique_ptr<RandomAccessSource> base, FaultInjectingFileSystem* fs)
      : base_(std::move(base)), fs_(fs) {}

  const std::string& path() const override { return base_->path(); }
  std::uint64_t size() const override { return base_->size(); }
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // Asked first because the Nth read is itself the one that sets fired_ for kShrink, so the
    // Shrunk() test below already applies to it.
    if (Status s = fs_->OnRead(path()); !s.ok()) return s;
    // With a size of 1000, a read of 100 bytes at 400 ends at 500 and passes, while one at 401
    // gives kChanged. size() goes on reporting the size at opening.
    if (fs_->Shrunk() && offset + out.size() > size() / 2) return Changed();
    return base_->ReadAt(offset, out);
  }
  Status CheckUnchanged() const override {
    if (fs_->Shrunk()) return Changed();
    return base_->CheckUnchanged();
  }

 private:
  Status Changed() const {
    return Status::Error(StatusCode::kChanged, "Cannot read '" + path() + "': " + kChangedText);
  }
  std::unique_ptr<RandomAccessSource> base_;
  FaultInjectingFileSystem* fs_;
};

class FaultyTarget final : public WritableTarget {
 public:
  FaultyTarget(std::unique_ptr<WritableTarget> base, FaultInjectingFileSystem* fs)
      : base_(std::move(base)), fs_(fs) {}

  const std::string& path() const override { return base_->path(); }
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    std::uint64_t keep = 0;
    // The fault is held back here, since a short write must first put its leading bytes into the
    // base file.
    Status fault = fs_->OnWrite(path(), &keep, bytes.size());
    // Only a write that needs new space can run out of it part way; bytes written over
    // space the file already has land whole or not at all.
    if (auto size = base_->Size(); keep > 0 && size.ok() && offset + bytes.size() <= *size) {
      // In a file of 1000 bytes, a write of 100 at 900 adds no length, so nothing lands; at 950 it
      // ends at 1050, so the first 50 bytes do.
      keep = 0;
    }
    if (keep > 0) {
      if (Status s = base_->WriteAt(offset, bytes.first(keep)); !s.ok()) return s;
    }
    // keep is above 0 only together with a fault, so a partial write ends here and is not followed
    // by the full one.
    if (!fault.ok()) return fault;
    return base_->WriteAt(offset, bytes);
  }
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    return base_->ReadAt(offset, out);
  }
  Status Sync() override {
    if (Status s = fs_->OnSync(path()); !s.ok()) return s;
    return base_->Sync();
  }
  void ReleaseCache(std::uint64_t offset, std::uint64_t length) override {
    base_->ReleaseCache(offset, length);
  }
  Status Truncate(std::uint64_t size) override { return base_->Truncate(size); }
  Result<std::uint64_t> Size() const override { return base_->Size(); }
  Status Close() override { return base_->Close(); }
  Status SetPermissions(std::uint32_t mode) override { return base_->SetPermissions(mode); }
  Result<bool> NamedBy(const std::string& path) const override { return base_->NamedBy(path); }
  std::string HeldPath() const override { return base_->HeldPath(); }

 private:
  std::unique_ptr<WritableTarget> base_;
  FaultInjectingFileSystem* fs_;
};

}  // namespace

Result<std::unique_ptr<RandomAccessSource>> FaultInjectingFileSystem::OpenSource(
    const std::string& path) {
  auto source = base_->OpenSource(path);
  if (!source.ok()) return source.status();
  return std::unique_ptr<RandomAccessSource>(new FaultySource(std::move(*source), this));
}

Result<std::unique_ptr<WritableTarget>> FaultInjectingFileSystem::CreateTarget(
    const std::string& path) {
  auto target = base_->CreateTarget(path);
  if (!target.ok()) return target.status();
  return std::unique_ptr<WritableTarget>(new FaultyTarget(std::move(*target), this));
}

Status FaultInjectingFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  return base_->RenameNoReplace(from, to);
}

Status FaultInjectingFileSystem::RemoveFile(const std::string& path) {
  return base_->RemoveFile(path);
}

Result<FileInfo> FaultInjectingFileSystem::Look(const std::string& path, FollowLinks follow) {
  return base_->Look(path, follow);
}

Status FaultInjectingFileSystem::CreateDirectory(const std::string& path) {
  return base_->CreateDirectory(path);
}

// Overridden because the default in FileSystem does nothing, which would skip the base's cleanup.
void FaultInjectingFileSystem::RemoveStaleTemporaries(const std::string& path,
                                                      const TemporaryProof& proof) {
  base_->RemoveStaleTemporaries(path, proof);
}

Result<std::unique_ptr<WritableTarget>> FaultInjectingFileSystem::OpenTargetForAppend(
    const std::string& path) {
  auto target = base_->OpenTargetForAppend(path);
  if (!target.ok()) return target.status();
  return std::unique_ptr<WritableTarget>(new FaultyTarget(std::move(*target), this));
}

Status FaultInjectingFileSystem::OnWrite(const std::string& path, std::uint64_t* keep_bytes,
                                         std::uint64_t size) {
  ++writes_;
  *keep_bytes = 0;
  using K = Fault::Kind;
  const K kind = fault_.kind;
  // With at = 3, writes 1 and 2 pass and later ones fail. writes_ is already 1 on the first call,
  // so at = 0 also fails from the first write.
  if ((kind != K::kNoSpace && kind != K::kIOError && kind != K::kShortWrite) ||
      writes_ < fault_.at) {
    return Status::Ok();
  }
  // Only the Nth write keeps a half: 101 bytes keep 50, and 1 byte keeps none.
  if (kind == K::kShortWrite && writes_ == fault_.at) *keep_bytes = size / 2;
  fired_ = true;
  return SystemCallError("Cannot write", path, kind == K::kIOError ? EIO : ENOSPC);
}

Status FaultInjectingFileSystem::OnSync(const std::string& path) {
  ++syncs_;
  if (fault_.kind != Fault::Kind::kSyncFailure || syncs_ < fault_.at) return Status::Ok();
  fired_ = true;
  return SystemCallError("Cannot flush", path, EIO);
}

Status FaultInjectingFileSystem::OnRead(const std::string& path) {
  ++reads_;
  if (reads_ == fault_.at && fault_.kind == Fault::Kind::kShrink) fired_ = true;
  // A single read fails: with at = 5, read 6 reaches the base again, unlike writes and syncs,
  // which go on failing.
  if (fault_.kind != Fault::Kind::kReadError || reads_ != fault_.at) return Status::Ok();
  fired_ = true;
  return SystemCallError("Cannot read", path, EIO);
}

}  // namespace zorvane::platform
