/*
 * Keeps each file as a byte vector in a shared File, found through a map from normalised path, and
 * hands out sources and targets that work on that same File. A rename or removal changes only what
 * a path finds, so open handles go on with the File they hold. Writes, truncations and resizes
 * raise the File's version, which a source compares with the one it saw at opening. Paths go
 * through Key before any lookup, so the map and the folder set hold normalised names only.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/files.h"

namespace zorvane::platform {
namespace {

// The name a path stands for, as the system reads it: repeated separators are one, and a
// trailing one is dropped ("/a//b/" is "/a/b").
std::string Key(const std::string& path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  // The size test keeps the root: "//" has already become "/", which must not shrink to an empty
  // key.
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

Status ChangedError(const std::string& path) {
  return Status::Error(StatusCode::kChanged, "Cannot read '" + path + "': " + kChangedText);
}

class MemorySource final : public RandomAccessSource {
 public:
  // The size and version are taken once, at opening, and read through file_ because the parameter
  // has been moved from by then.
  MemorySource(std::shared_ptr<MemoryFileSystem::File> file, std::string path)
      : file_(std::move(file)),
        path_(std::move(path)),
        size_(file_->bytes.size()),
        version_(file_->version) {}

  const std::string& path() const override { return path_; }
  std::uint64_t size() const override { return size_; }
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // Subtracting, after the offset is known to be in range, keeps a huge offset from wrapping
    // past the check. With a size of 10, 3 bytes at offset 8 are refused because only 2 are left.
    if (offset > size_ || out.size() > size_ - offset) {
      return Status::IOError("Cannot read '" + path_ + "': the range lies beyond the end");
    }
    // The range was valid at opening, so falling short now means the file has shrunk. Opened at 10
    // bytes and cut to 6, it still gives 4 bytes at offset 0, but 4 bytes at offset 4 report a
    // change.
    if (offset + out.size() > file_->bytes.size()) return ChangedError(path_);
    if (!out.empty()) std::memcpy(out.data(), file_->bytes.data() + offset, out.size());
    return Status::Ok();
  }
  Status CheckUnchanged() const override {
    return file_->version == version_ ? Status::Ok() : ChangedError(path_);
  }

 private:
  // Must stay declared before size_ and version_: members are initialised in this order, and both
  // are read through it.
  std::shared_ptr<MemoryFileSystem::File> file_;
  std::string path_;
  std::uint64_t size_;
  std::uint64_t version_;
};

class MemoryTarget final : public WritableTarget {
 public:
  MemoryTarget(std::shared_ptr<MemoryFileSystem::File> file, std::string path,
               const MemoryFileSystem* fs)
      : file_(std::move(file)), path_(std::move(path)), fs_(fs) {}

  const std::string& path() const override { return path_; }
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (closed_) return Status::IOError("Cannot write '" + path_ + "': the file is closed");
    std::vector<std::uint8_t>& data = file_->bytes;
    // A write past the end fills the gap with zeros: 4 bytes at offset 10 of a 3-byte file make it
    // 14 bytes long, with bytes 3 to 9 zero.
    if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size());
    // An empty span may carry a null pointer, which memcpy must not be given even for a length of
    // zero.
    if (!bytes.empty()) std::memcpy(data.data() + offset, bytes.data(), bytes.size());
    ++file_->version;
    return Status::Ok();
  }
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    const std::vector<std::uint8_t>& data = file_->bytes;
    if (offset > data.size() || out.size() > data.size() - offset) {
      return Status::IOError("Cannot read '" + path_ + "': unexpected end of file");
    }
    if (!out.empty()) std::memcpy(out.data(), data.data() + offset, out.size());
    return Status::Ok();
  }
  Status Sync() override { return Status::Ok(); }
  Status Truncate(std::uint64_t size) override {
    file_->bytes.resize(size);
    ++file_->version;
    return Status::Ok();
  }
  Result<std::uint64_t> Size() const override {
    return static_cast<std::uint64_t>(file_->bytes.size());
  }
  Status Close() override {
    closed_ = true;
    return Status::Ok();
  }
  Status SetPermissions(std::uint32_t mode) override {
    // Leaves the version alone, so a source open on this file does not take a change of mode for a
    // change of contents.
    file_->mode = mode & 07777;
    return Status::Ok();
  }
  Result<bool> NamedBy(const std::string& path) const override { return fs_->Names(path, file_); }

 private:
  std::shared_ptr<MemoryFileSystem::File> file_;
  std::string path_;
  // Not owned: the file system must outlive the target for NamedBy to work.
  const MemoryFileSystem* fs_;
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<RandomAccessSource>> MemoryFileSystem::OpenSource(const std::string& path) {
  const std::string key = Key(path);
  auto it = files_.find(key);
  if (it == files_.end()) return SystemCallError("Cannot open", path, ENOENT);
  return std::unique_ptr<RandomAccessSource>(new MemorySource(it->second, path));
}

std::shared_ptr<MemoryFileSystem::File> MemoryFileSystem::NewFile() {
  auto file = std::make_shared<File>();
  file->inode = next_inode_++;
  return file;
}

bool MemoryFileSystem::IsFolder(const std::string& path) const {
  if (path == "/" || folders_.count(path) != 0) return true;
  // A folder holds whatever lies below it.
  const std::string prefix = path + "/";
  // The first key not below the prefix is enough to decide, since keys sharing a prefix sort
  // together. The trailing slash matters: for "/a" the prefix is "/a/", which "/a/x" matches and
  // "/ab" does not.
  auto file = files_.lower_bound(prefix);
  if (file != files_.end() && file->first.starts_with(prefix)) return true;
  auto folder = folders_.lower_bound(prefix);
  return folder != folders_.end() && folder->starts_with(prefix);
}

Result<FileInfo> MemoryFileSystem::Look(const std::string& path, FollowLinks) {
  const std::string key = Key(path);
  FileInfo info;
  auto it = files_.find(key);
  if (it != files_.end()) {
    info.kind = FileKind::kRegular;
    info.size = it->second->bytes.size();
    info.modified_ns = static_cast<std::int64_t>(it->second->version);
    info.mode = it->second->mode;
    info.identity = {1, it->second->inode};
    return info;
  }
  if (!IsFolder(key)) {
    return Status::Error(StatusCode::kNotFound,
                         "Cannot look at '" + path + "': " + SystemErrorText(ENOENT));
  }
  info.kind = FileKind::kDirectory;
  info.mode = 0700;
  // The leading 1 or 2 keeps files and folders apart, so a folder's hash can never equal a file's
  // identity by chance.
  info.identity = {2, std::hash<std::string>()(key)};
  return info;
}

Status MemoryFileSystem::CreateDirectory(const std::string& path) {
  const std::string key = Key(path);
  if (IsFolder(key)) return Status::Ok();
  if (files_.count(key) != 0) return SystemCallError("Cannot create folder", path, EEXIST);
  const std::size_t slash = key.rfind('/');
  // The parent must already be a folder: "/a/b" needs "/a". A name directly under the root, or one
  // with no slash, has no parent to check.
  if (slash != std::string::npos && slash > 0 && !IsFolder(key.substr(0, slash))) {
    return SystemCallError("Cannot create folder", path, ENOENT);
  }
  folders_.insert(key);
  return Status::Ok();
}

Result<std::unique_ptr<WritableTarget>> MemoryFileSystem::CreateTarget(const std::string& path) {
  const std::string key = Key(path);
  if (files_.count(key) != 0 || IsFolder(key)) {
    return SystemCallError("Cannot create", path, EEXIST);
  }
  auto file = NewFile();
  files_[key] = file;
  return std::unique_ptr<WritableTarget>(new MemoryTarget(file, path, this));
}

bool MemoryFileSystem::Names(const std::string& path, const std::shared_ptr<File>& file) const {
  const std::string key = Key(path);
  auto it = files_.find(key);
  // Compares the File object itself, not its bytes, so a replacement with equal contents does not
  // count as the same file.
  return it != files_.end() && it->second == file;
}

std::optional<std::uint32_t> MemoryFileSystem::Mode(const std::string& path) const {
  const std::string key = Key(path);
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return it->second->mode;
}

Status MemoryFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  const std::string from_key = Key(from);
  const std::string to_key = Key(to);
  auto it = files_.find(from_key);
  if (it == files_.end()) return SystemCallError("Cannot rename", from, ENOENT);
  // Also catches a rename onto the same name, where the erase below would otherwise remove the
  // file.
  if (files_.count(to_key) != 0) return SystemCallError("Cannot rename to", to, EEXIST);
  // The same File goes under the new name, so its inode, mode and version carry over.
  files_[to_key] = it->second;
  files_.erase(from_key);
  return Status::Ok();
}

Status MemoryFileSystem::RemoveFile(const std::string& path) {
  const std::string key = Key(path);
  if (files_.erase(key) == 0) return SystemCallError("Cannot remove", path, ENOENT);
  return Status::Ok();
}

void MemoryFileSystem::SetContents(const std::string& path, std::vector<std::uint8_t> bytes) {
  const std::string key = Key(path);
  // A fresh File, not an overwrite: sources opened earlier keep the old bytes and see no change,
  // while the path gets a new inode and the default mode.
  auto file = NewFile();
  file->bytes = std::move(bytes);
  files_[key] = file;
}

std::optional<std::vector<std::uint8_t>> MemoryFileSystem::Contents(const std::string& path) const {
  const std::string key = Key(path);
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

void MemoryFileSystem::Resize(const std::string& path, std::uint64_t size) {
  const std::string key = Key(path);
  auto it = files_.find(key);
  if (it == files_.end()) return;
  it->second->bytes.resize(size);
  // Raised even when the size stays the same, so any open source on this file reports a change.
  ++it->second->version;
}

}  // namespace zorvane::platform
