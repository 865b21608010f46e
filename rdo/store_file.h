// StoreFile: one PST file open in a session of the store library.
//
// A file that exists is opened read-only through the PST reader and is never written (anything
// but a regular file is refused before it is opened, so a pipe cannot hang the open); a path
// where no file exists gets a new Unicode PST through the PST writer, which is then the only
// kind of store folders and items can be added to.
//
// A new file is committed only when asked (Commit, which saving a folder calls) and when the
// session ends, never behind its caller's back: so a caller that counts what it copied between
// commits knows exactly what the file holds. The first commit or write that fails for want of
// space or a failing disk breaks the file: from then on it is neither written nor committed
// again, and it stays on disk as of its last good commit. Every folder, collection and item object
// of the library shares its file, so the file stays valid as long as any of them lives; ending the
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
  // Whether `utf8_password` opens the store (always, when it has no password).
  bool PasswordMatches(const std::string& utf8_password) const;
  bool password_protected() const;

  // Fails once the session has ended.
  Status CheckOpen() const;
  // Commits and closes a new file (a broken one is closed as of its last commit, and its first
  // failure returned); a read-only file is just marked closed. Idempotent.
  Status Close();
  // Makes everything added to a new file so far durable. Nothing to do for a read-only file.
  Status Commit();
  // Checksum and similar inconsistencies met so far while reading a read-only file.
  std::size_t inconsistencies() const;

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
  // Remembers the first failure that breaks a new file.
  void Break(const Status& failure);

  std::string path_;
  std::unique_ptr<pst::Store> reader_;
  std::unique_ptr<pst::PstWriter> writer_;
  std::string created_display_name_;
  std::uint32_t created_password_crc_ = 0;
  std::unordered_map<pst::Nid, FolderRecord> records_;
  bool created_ = false;
  bool closed_ = false;
  Status broken_;  // the failure that broke a new file; ok while it is sound
};

}  // namespace zorvane::rdo
