// The file system seam: the few file and folder operations the program needs, on the real file
// system (code that takes a FileSystem asks it instead: platform/file_system.h).
//
// Paths are bytes in the POSIX form ("/" separator), passed to the system untouched. Every function
// is safe to call from any thread; none throws. Errors carry the system's own text (strerror) and
// name the path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"

namespace zorvane::platform {

// True when something (file or folder) exists at `path`.
bool PathExists(const std::string& path);
// Whether the two paths name the same file (same device and inode, whatever the path text);
// false when either cannot be looked at.
bool SameFile(const std::string& a, const std::string& b);
bool IsDirectory(const std::string& path);
// True when anything at all has the name `path`, a link that leads nowhere included: a name a
// new file must not take.
bool PathTaken(const std::string& path);

// The file `path` names now (links followed); none when nothing can be looked at there.
std::optional<FileIdentity> IdentityOf(const std::string& path);
// Removes `path` only while it still names the file `identity` stands for; false when it names
// another file (or none) and was left alone.
bool RemoveIfSameFile(const std::string& path, const FileIdentity& identity);

// The permission bits (rwx for owner, group and others) of the file at `path` on `fs` (null: the
// real one); none when it cannot be looked at.
std::optional<std::uint32_t> PermissionBitsOf(const std::string& path, FileSystem* fs = nullptr);
// The process's file creation mask, read without changing it.
std::uint32_t ProcessUmask();
// The permission bits a new file made from `sources` gets, as cp gives a copy: the read and write
// bits every source allows (execute bits never), less the umask. Sources that cannot be looked
// at are not counted; with none, 0666 less the umask (what any new file gets).
std::uint32_t NewFileModeFor(const std::vector<std::string>& sources, FileSystem* fs = nullptr);

// Creates one directory level; the parent must exist. Succeeds when the folder already exists.
Status CreateDirectoryLevel(const std::string& path);

// The folder of the running executable, without a trailing separator; empty if unknown.
std::string ProgramFolder();

// The system's text for an errno value, e.g. "No such file or directory".
std::string SystemErrorText(int error_code);

// A file opened read-only and exclusively (an advisory flock that other instances also take),
// used to learn a file's size and to make sure nobody else holds it. Closed on destruction.
class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ExclusiveFile(ExclusiveFile&& other) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;
  ~ExclusiveFile();

  // Fails with the system's text when the file is missing, unreadable, a folder, or locked by
  // another process, and with "not a regular file" for a FIFO or device (without blocking).
  static Result<ExclusiveFile> Open(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  std::int64_t size() const { return size_; }
  void Close();

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// A file opened for reading and writing at explicit offsets, for files this program creates.
// Create() never replaces an existing file.
class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile();

  // Creates a new file, readable and writable by its owner only (0600) and never through a
  // link; fails if anything already has the name `path`.
  static Result<WritableFile> Create(const std::string& path);
  // Opens an existing file for reading and writing (to append to it, or in tests to change it).
  static Result<WritableFile> OpenExisting(const std::string& path);
  // Takes an exclusive advisory lock (flock) without waiting; fails when another open file
  // holds one. Released when the file is closed.
  Status LockExclusive();

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
  Status Sync();
  // Asks the kernel to start writing the file's dirty pages now, without waiting for them, so
  // that the next Sync() finds little left to do. Only errors of the device are reported; a file
  // system that cannot take the request is left to write back as it would anyway.
  Status StartWriteBack();
  // Advises the kernel to drop the cached pages of [offset, offset + length), which must be
  // clean (written back) to go; dirty ones stay. Only a hint: nothing is reported.
  void ReleaseCache(std::uint64_t offset, std::uint64_t length);
  Status Truncate(std::uint64_t size);
  Result<std::uint64_t> Size() const;
  // Sets the file's permission bits through the descriptor.
  Status SetPermissions(std::uint32_t mode);
  // The file this descriptor holds.
  Result<FileIdentity> Identity() const;
  // Whether `path` names the file this descriptor holds now (links followed): false once the
  // file was renamed away, removed or another file was put in its place.
  Result<bool> NamedBy(const std::string& path) const;
  // A path that opens the file this descriptor holds, whatever its own name names by then
  // (/proc/self/fd/N where the system has one, else its own path).
  std::string HeldPath() const;
  const std::string& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }
  Status Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace zorvane::platform
