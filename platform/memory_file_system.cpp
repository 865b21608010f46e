#include "platform/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/files.h"

namespace zorvane::platform {
namespace {

Status ChangedError(const std::string& path) {
  return Status::Error(StatusCode::kChanged, "Cannot read '" + path + "': " + kChangedText);
}

class MemorySource final : public RandomAccessSource {
 public:
  MemorySource(std::shared_ptr<MemoryFileSystem::File> file, std::string path)
      : file_(std::move(file)),
        path_(std::move(path)),
        size_(file_->bytes.size()),
        version_(file_->version) {}

  const std::string& path() const override { return path_; }
  std::uint64_t size() const override { return size_; }
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset > size_ || out.size() > size_ - offset) {
      return Status::IOError("Cannot read '" + path_ + "': the range lies beyond the end");
    }
    if (offset + out.size() > file_->bytes.size()) return ChangedError(path_);
    if (!out.empty()) std::memcpy(out.data(), file_->bytes.data() + offset, out.size());
    return Status::Ok();
  }
  Status CheckUnchanged() const override {
    return file_->version == version_ ? Status::Ok() : ChangedError(path_);
  }

 private:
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
    if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size());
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
    file_->mode = mode & 07777;
    return Status::Ok();
  }
  Result<bool> NamedBy(const std::string& path) const override { return fs_->Names(path, file_); }

 private:
  std::shared_ptr<MemoryFileSystem::File> file_;
  std::string path_;
  const MemoryFileSystem* fs_;
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<RandomAccessSource>> MemoryFileSystem::OpenSource(const std::string& path) {
  auto it = files_.find(path);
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
  auto file = files_.lower_bound(prefix);
  if (file != files_.end() && file->first.starts_with(prefix)) return true;
  auto folder = folders_.lower_bound(prefix);
  return folder != folders_.end() && folder->starts_with(prefix);
}

Result<FileInfo> MemoryFileSystem::Look(const std::string& path, FollowLinks) {
  FileInfo info;
  auto it = files_.find(path);
  if (it != files_.end()) {
    info.kind = FileKind::kRegular;
    info.size = it->second->bytes.size();
    info.modified_ns = static_cast<std::int64_t>(it->second->version);
    info.mode = it->second->mode;
    info.identity = {1, it->second->inode};
    return info;
  }
  if (!IsFolder(path)) {
    return Status::Error(StatusCode::kNotFound,
                         "Cannot look at '" + path + "': " + SystemErrorText(ENOENT));
  }
  info.kind = FileKind::kDirectory;
  info.mode = 0700;
  info.identity = {2, std::hash<std::string>()(path)};
  return info;
}

Status MemoryFileSystem::CreateDirectory(const std::string& path) {
  if (IsFolder(path)) return Status::Ok();
  if (files_.count(path) != 0) return SystemCallError("Cannot create folder", path, EEXIST);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !IsFolder(path.substr(0, slash))) {
    return SystemCallError("Cannot create folder", path, ENOENT);
  }
  folders_.insert(path);
  return Status::Ok();
}

Result<std::unique_ptr<WritableTarget>> MemoryFileSystem::CreateTarget(const std::string& path) {
  if (files_.count(path) != 0 || IsFolder(path)) {
    return SystemCallError("Cannot create", path, EEXIST);
  }
  auto file = NewFile();
  files_[path] = file;
  return std::unique_ptr<WritableTarget>(new MemoryTarget(file, path, this));
}

bool MemoryFileSystem::Names(const std::string& path, const std::shared_ptr<File>& file) const {
  auto it = files_.find(path);
  return it != files_.end() && it->second == file;
}

std::optional<std::uint32_t> MemoryFileSystem::Mode(const std::string& path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second->mode;
}

Status MemoryFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) return SystemCallError("Cannot rename", from, ENOENT);
  if (files_.count(to) != 0) return SystemCallError("Cannot rename to", to, EEXIST);
  files_[to] = it->second;
  files_.erase(from);
  return Status::Ok();
}

Status MemoryFileSystem::RemoveFile(const std::string& path) {
  if (files_.erase(path) == 0) return SystemCallError("Cannot remove", path, ENOENT);
  return Status::Ok();
}

void MemoryFileSystem::SetContents(const std::string& path, std::vector<std::uint8_t> bytes) {
  auto file = NewFile();
  file->bytes = std::move(bytes);
  files_[path] = file;
}

std::optional<std::vector<std::uint8_t>> MemoryFileSystem::Contents(const std::string& path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

void MemoryFileSystem::Resize(const std::string& path, std::uint64_t size) {
  auto it = files_.find(path);
  if (it == files_.end()) return;
  it->second->bytes.resize(size);
  ++it->second->version;
}

}  // namespace zorvane::platform
