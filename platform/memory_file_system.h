// MemoryFileSystem: files held in memory, for tests of everything above the file seam (byte
// fixtures for parsers, a writer's output read back without touching the disk).
//
// A source opened from it sees later changes to the file the way a real one does: bytes beyond
// the current end read as kChanged, and CheckUnchanged notices any write or resize since the
// open. Paths are read as the system reads them ("/a//b/" names "/a/b"). Folders exist where one
// was created or a file lies below; "/" always does. Each file has
// an identity of its own, kept across a rename, and its last change counts as its modification
// time. One thread at a time for the whole file system and everything opened from it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace zorvane::platform {

class MemoryFileSystem final : public FileSystem {
 public:
  struct File {
    std::vector<std::uint8_t> bytes;
    std::uint64_t version = 0;  // raised by every change
    std::uint32_t mode = 0600;  // permission bits; new files are their owner's only
    std::uint64_t inode = 0;    // its identity in this file system
  };

  Result<std::unique_ptr<RandomAccessSource>> OpenSource(const std::string& path) override;
  Result<std::unique_ptr<WritableTarget>> CreateTarget(const std::string& path) override;
  Status RenameNoReplace(const std::string& from, const std::string& to) override;
  Status RemoveFile(const std::string& path) override;
  // Links do not exist here: following them or not is the same.
  Result<FileInfo> Look(const std::string& path, FollowLinks follow) override;
  Status CreateDirectory(const std::string& path) override;

  // Puts a file in place (replacing one of the same name, as a test may want to).
  void SetContents(const std::string& path, std::vector<std::uint8_t> bytes);
  // The file's bytes; empty when there is none.
  std::optional<std::vector<std::uint8_t>> Contents(const std::string& path) const;
  // Cuts the file to `size` bytes, as another program might while it is read.
  void Resize(const std::string& path, std::uint64_t size);
  // The file's permission bits; none when there is no file.
  std::optional<std::uint32_t> Mode(const std::string& path) const;
  // Whether `path` names `file` now.
  bool Names(const std::string& path, const std::shared_ptr<File>& file) const;

 private:
  std::shared_ptr<File> NewFile();
  bool IsFolder(const std::string& path) const;

  std::map<std::string, std::shared_ptr<File>> files_;
  std::set<std::string> folders_;
  std::uint64_t next_inode_ = 1;
};

}  // namespace zorvane::platform
