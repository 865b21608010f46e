// FaultInjectingFileSystem: wraps another file system and makes one operation fail, the way a
// full disk, a failing device or another program would, so tests can sweep a fault across every
// write, sync or read of a run and check what the run then says and leaves behind.
//
// Operations are counted over all files opened through it, from 1. A write fault stays: once
// the disk is full (or broken), every later write fails the same way, as it would for real.
// One thread at a time for the whole file system and everything opened from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace zorvane::platform {

struct Fault {
  enum class Kind {
    kNone,
    kNoSpace,      // the Nth write and all after it fail with ENOSPC
    kIOError,      // the Nth write and all after it fail with EIO
    kShortWrite,   // the Nth write lands only its first half, then the disk is full
    kSyncFailure,  // the Nth sync fails with EIO (and so do later ones)
    kReadError,    // the Nth read of a source fails with EIO
    kShrink,       // from the Nth read on, every source is half as long as it was
  };
  Kind kind = Kind::kNone;
  std::uint64_t at = 0;
};

class FaultInjectingFileSystem final : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem* base, Fault fault = {})
      : base_(base), fault_(fault) {}

  Result<std::unique_ptr<RandomAccessSource>> OpenSource(const std::string& path) override;
  Result<std::unique_ptr<WritableTarget>> CreateTarget(const std::string& path) override;
  Status RenameNoReplace(const std::string& from, const std::string& to) override;
  Status RemoveFile(const std::string& path) override;
  Result<FileInfo> Look(const std::string& path, FollowLinks follow) override;
  Status CreateDirectory(const std::string& path) override;
  void RemoveStaleTemporaries(const std::string& path, const TemporaryProof& proof) override;
  Result<std::unique_ptr<WritableTarget>> OpenTargetForAppend(const std::string& path) override;

  void set_fault(Fault fault) { fault_ = fault; }
  // Operations seen so far (including failed ones).
  std::uint64_t writes() const { return writes_; }
  std::uint64_t syncs() const { return syncs_; }
  std::uint64_t reads() const { return reads_; }
  // Whether the fault has struck.
  bool fired() const { return fired_; }

  // Used by the wrapped files: each returns the error to give for this operation, or Ok.
  Status OnWrite(const std::string& path, std::uint64_t* keep_bytes, std::uint64_t size);
  Status OnSync(const std::string& path);
  Status OnRead(const std::string& path);
  bool Shrunk() const { return fault_.kind == Fault::Kind::kShrink && fired_; }

 private:
  FileSystem* base_;
  Fault fault_;
  std::uint64_t writes_ = 0;
  std::uint64_t syncs_ = 0;
  std::uint64_t reads_ = 0;
  bool fired_ = false;
};

}  // namespace zorvane::platform
