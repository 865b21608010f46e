// StoreFile: one PST file open in a session of the store library.
//
// A file that exists is opened read-only through the PST reader and is never written; a path
// where no file exists gets a new Unicode PST through the PST writer, which is then the only
// kind of store folders and items can be added to. Every folder, collection and item object of
// the library shares its file, so the file stays valid as long as any of them lives; ending the
// session commits and closes a new file at once, and from then on every call on it fails with a
// clear text instead of touching a closed file.
//
// The writer keeps folder names and classes to itself, so the file mirrors the folder tree it
// writes (names, classes, children, items added): it is the one that made those folders.
//
// Thread rule: used by the thread of the session that opened it, like the objects sharing it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/status.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"

namespace zorvane::rdo {

class StoreFile {
 public:
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  ~StoreFile();

  // Opens the existing file at `path` read-only. Password checks are the session's business.
  static Result<std::shared_ptr<StoreFile>> OpenExisting(const std::string& path);
  // Creates a new store at `path` (never replacing a file), protected by `password` when it is
  // not empty.
  static Result<std::shared_ptr<StoreFile>> Create(const std::string& path,
                                                   const std::string& display_name,
                                                   const std::string& password);

  const std::string& path() const { return path_; }
  bool writable() const { return created_; }
  std::string display_name() const;
  // The CRC the store keeps of its password; 0 when it has none.
  std::uint32_t password_crc() const;

  // Fails once the session has ended.
  Status CheckOpen() const;
  // Commits and closes a new file; a read-only file is just marked closed. Idempotent.
  Status Close();

  Result<pst::Nid> TopFolder() const;
  pst::Nid RootFolder() const { return pst::format::kNidRootFolder; }

  // The reader for a read-only file (null for a new one). Check CheckOpen() first.
  const pst::Store* reader() const { return reader_.get(); }

  // Folders and items of a new file.
  struct FolderRecord {
    std::string name;
    std::string container_class;
    std::vector<pst::Nid> children;
    std::int32_t item_count = 0;
  };
  // Fails unless folders or items (`what`) can be added: an open file this session created.
  Status CheckWritable(const char* what) const;
  // The record of a folder of a new file, or null.
  const FolderRecord* FindRecord(pst::Nid folder) const;
  Result<pst::Nid> AddFolder(pst::Nid parent, const std::string& name,
                             const std::string& container_class);
  // Copies `source` (a message of an open read-only file) into `folder` of this new file.
  Result<pst::Nid> CopyMessage(const pst::Message& source, pst::Nid folder);
  // Adds an otherwise empty message of `message_class` to `folder` of this new file.
  Result<pst::Nid> AddMessage(pst::Nid folder, const std::string& message_class);

 private:
  StoreFile() = default;
  void MirrorFixedFolders();

  std::string path_;
  std::unique_ptr<pst::Store> reader_;
  std::unique_ptr<pst::PstWriter> writer_;
  std::string created_display_name_;
  std::uint32_t created_password_crc_ = 0;
  std::unordered_map<pst::Nid, FolderRecord> records_;
  bool created_ = false;
  bool closed_ = false;
};

}  // namespace zorvane::rdo
