// The file seam: every byte the PST engine reads from a source or writes to a target passes
// through these interfaces, so that tests can put a file in memory or make the disk fail at a
// chosen moment, and the product always talks to the real one.
//
// A RandomAccessSource is a file opened read-only: nothing done through it can change the file.
// A WritableTarget is a file this program created (or opens to append to). A FileSystem opens
// both, and answers what a name stands for. The POSIX implementation is FileSystem::Default();
// MemoryFileSystem and FaultInjectingFileSystem (their own headers) stand in for it in tests.
// Code that works on files takes the FileSystem to use from its caller (in its options, or as
// an argument; none given means the real one), the way the reader and writer of PST files, the
// store library's session and the merge job do: nothing swaps the real one behind their back.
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
#include <optional>
#include <span>
#include <string>

#include "platform/status.h"

namespace zorvane::platform {

// Which file a name or a descriptor stands for: the same device and inode is the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class FileKind { kRegular, kDirectory, kLink, kOther };

// What a name stands for.
struct FileInfo {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // when the contents last changed, in ns since 1970
  std::uint32_t mode = 0;        // the permission bits (rwx for owner, group and others)
  FileIdentity identity;
};

// Whether looking at a name looks at a link itself or at what it leads to.
enum class FollowLinks { kNo, kYes };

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
  // What `path` names now. kNotFound when nothing has the name (a folder on the way missing
  // included); with FollowLinks::kYes a link that leads nowhere is kNotFound too, with kNo it is
  // described itself (kLink). Any other failure to look is kIOError with the system's text.
  virtual Result<FileInfo> Look(const std::string& path, FollowLinks follow) = 0;
  // Creates one folder level; the parent must exist. Succeeds when the folder already exists.
  virtual Status CreateDirectory(const std::string& path) = 0;

  // Whether `path` may stand for something: true unless a look at the name itself (links not
  // followed) shows that nothing has it. A link that leads nowhere, or a name in a folder that
  // cannot be searched, is taken: a source there is opened so that its fault is told rather than
  // called missing, and a store is never created over it. (To learn that something is seen to
  // have the name, Look at it without following links.)
  bool NameTaken(const std::string& path);
  // The file `path` names now (links followed); none when nothing can be looked at there.
  std::optional<FileIdentity> IdentityOf(const std::string& path);
  // Whether the two paths name the same file, whatever their text; false when either cannot be
  // looked at.
  bool SameFile(const std::string& a, const std::string& b);
  // Removes `path` only while the name itself (not what a link leads to) is the regular file
  // `identity` stands for; false when it names another file (or none) and was left alone.
  bool RemoveIfSameFile(const std::string& path, const FileIdentity& identity);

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
  virtual Result<std::unique_ptr<WritableTarget>> OpenTargetForAppend(const std::string& path) {
    return Status::NotSupported("Cannot open '" + path + "' to append to it here");
  }
};

// `fs`, or the real file system when it is null: what callers that take an optional file
// system use.
inline FileSystem& FileSystemOr(FileSystem* fs) {
  return fs != nullptr ? *fs : FileSystem::Default();
}

// The Status for a failed system call on `path`: kNoSpace for ENOSPC and EDQUOT, kIOError for
// the rest; the message is "<what> '<path>': <system text>".
Status SystemCallError(const std::string& what, const std::string& path, int error_code);

// The message of a kChanged error.
inline constexpr const char* kChangedText = "The file changed while it was read";

}  // namespace zorvane::platform
