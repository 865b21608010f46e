// The file seam: every byte the PST engine reads from a source or writes to a target passes
// through these interfaces, so that tests can put a file in memory or make the disk fail at a
// chosen moment, and the product always talks to the real one.
//
// A RandomAccessSource is a file opened read-only: nothing done through it can change the file.
// A WritableTarget is a file this program created (or opens for update). A FileSystem opens
// both. The POSIX implementation is FileSystem::Default(); MemoryFileSystem and
// FaultInjectingFileSystem (their own headers) stand in for it in tests.
//
// Errors carry codes: a full disk or quota is kNoSpace, a source that is shorter than when it
// was opened or was replaced since is kChanged, any other refusal is kIOError. Messages name the
// path and give the system's text. Paths are bytes and are passed on untouched.
//
// Objects are used by one thread at a time; different objects may be used from different
// threads. FileSystem::Default() may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/status.h"

namespace zorvane::platform {

class RandomAccessSource {
 public:
  virtual ~RandomAccessSource() = default;

  virtual const std::string& path() const = 0;
  // The size when the file was opened.
  virtual std::uint64_t size() const = 0;
  // Reads exactly `out.size()` bytes at `offset` into the caller's buffer. A range beyond size()
  // is an error (kIOError); a range the file no longer holds is kChanged.
  virtual Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  // kChanged when the file is no longer the one opened (another size, written since, replaced).
  virtual Status CheckUnchanged() const = 0;
};

class WritableTarget {
 public:
  virtual ~WritableTarget() = default;

  virtual const std::string& path() const = 0;
  // Writes all of `bytes` at `offset`, or fails.
  virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  virtual Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  // Makes everything written so far durable.
  virtual Status Sync() = 0;
  // Tells the system that the bytes [offset, offset + length), written and made durable, will
  // not be read again soon, so that their cached pages can go first. Only a hint.
  virtual void ReleaseCache(std::uint64_t offset, std::uint64_t length) {
    (void)offset;
    (void)length;
  }
  virtual Status Truncate(std::uint64_t size) = 0;
  virtual Result<std::uint64_t> Size() const = 0;
  virtual Status Close() = 0;
  // Sets the file's permission bits, through the open file (never by its name).
  virtual Status SetPermissions(std::uint32_t mode) = 0;
  // Whether `path` names this very file now (links followed): false once it was renamed away,
  // removed, or another file was put in its place. So a caller removes or reports on a name only
  // while it still stands for the file it holds.
  virtual Result<bool> NamedBy(const std::string& path) const = 0;
  // A path that opens this very file for reading, whatever its own name names by then.
  virtual std::string HeldPath() const { return path(); }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The real file system.
  static FileSystem& Default();

  // Opens an existing regular file read-only. Anything else (a folder, a FIFO, a device) is
  // refused with "not a regular file" without blocking.
  virtual Result<std::unique_ptr<RandomAccessSource>> OpenSource(const std::string& path) = 0;
  // Creates a new file, open to its owner only (0600) and never through a link; fails if
  // anything has the name `path`, a link that leads nowhere included.
  virtual Result<std::unique_ptr<WritableTarget>> CreateTarget(const std::string& path) = 0;
  // Gives the file at `from` (which this program created) the name `to`, failing with
  // "File exists" rather than replacing anything at `to`.
  virtual Status RenameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual Status RemoveFile(const std::string& path) = 0;

  // The hidden name a new file is written under until its first commit (".<name>.<pid>.partial"
  // beside `path`, so the rename stays on one file system).
  static std::string TemporaryNameFor(const std::string& path);
  // Says whether the first bytes of a file (up to 4096 of them) prove it was written by the
  // program that cleans up after itself: a file only looking like a temporary is never removed.
  using TemporaryProof = std::function<bool(std::span<const std::uint8_t> head)>;
  // Removes the temporary files that earlier runs, killed before their first commit, left beside
  // `path`: those of this user whose process is gone, which no process holds and whose first
  // bytes `proof` accepts. Best effort; a file that cannot be proven stale is left alone.
  virtual void RemoveStaleTemporaries(const std::string& path, const TemporaryProof& proof) {
    (void)path;
    (void)proof;
  }
  // Opens an existing regular file for reading and writing, holding an exclusive advisory lock
  // on it for as long as the target stays open: a file another process holds is refused
  // ("being used by another process"), and so is a file put in its place between the look at
  // the path and the lock (kChanged): what was looked at is what is held. Only the real file
  // system writes files in place; the others refuse with kNotSupported.
  virtual Result<std::unique_ptr<WritableTarget>> OpenTargetForUpdate(const std::string& path) {
    return Status::NotSupported("Cannot open '" + path + "' for update here");
  }
};

// While one lives, FileSystem::Default() returns `fs`. For tests only, which use it to run code
// that opens files by path (the PST reader and writer) over a fake or failing file system; the
// product never makes one. Not thread-safe: create and destroy it on the test's own thread.
class ScopedFileSystemForTesting {
 public:
  explicit ScopedFileSystemForTesting(FileSystem* fs);
  ~ScopedFileSystemForTesting();
  ScopedFileSystemForTesting(const ScopedFileSystemForTesting&) = delete;
  ScopedFileSystemForTesting& operator=(const ScopedFileSystemForTesting&) = delete;

 private:
  FileSystem* previous_;
};

// The Status for a failed system call on `path`: kNoSpace for ENOSPC and EDQUOT, kIOError for
// the rest; the message is "<what> '<path>': <system text>".
Status SystemCallError(const std::string& what, const std::string& path, int error_code);

// The message of a kChanged error.
inline constexpr const char* kChangedText = "The file changed while it was read";

}  // namespace zorvane::platform
