// StoreFile: one PST file open in a session of the store library.
//
// A file that exists is opened read-only through the PST reader and is never written (anything
// but a regular file is refused before it is opened, so a pipe cannot hang the open); a path
// where no file exists gets a new Unicode PST through the PST writer; and an existing file the
// caller asks to add to is opened through the writer too (OpenForAppend), locked while open.
// Folders and items can be added to the last two kinds only.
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
// The folders of a file being written are those the writer knows: names, classes, children and
// counts are asked of it, so nothing here keeps a second copy of the tree.
//
// Thread rule: used by the thread of the session that opened it, like the objects sharing it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"
#include "pst/messaging/message_copy.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"

namespace zorvane::rdo {

class StoreFile {
 public:
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  ~StoreFile();

  // Each opens or creates its file on `fs`, which must outlive the StoreFile.
  //
  // Opens the existing file at `path` read-only. Password checks are the session's business.
  // Sources that are staged (rdo/staged_sources.h) are read from the real file system only.
  static Result<std::shared_ptr<StoreFile>> OpenReadOnly(
      const std::string& path, platform::FileSystem& fs = platform::FileSystem::Default());
  // Opens the existing Unicode store at `path` to add to it; `password` is checked when the
  // store has one. Refusals (ANSI, errors, locked, wrong password) come before any write.
  static Result<std::shared_ptr<StoreFile>> OpenForAppend(
      const std::string& path, const std::string& password,
      platform::FileSystem& fs = platform::FileSystem::Default());
  // Creates a new store at `path` (never replacing a file), protected by `password` when it is
  // not empty, with the permission bits `file_mode` (none: 0666 less the umask). A store that
  // cannot be made leaves nothing behind, and nothing anyone else put at `path` is touched.
  static Result<std::shared_ptr<StoreFile>> Create(
      const std::string& path, const std::string& display_name, const std::string& password,
      std::optional<std::uint32_t> file_mode = {},
      platform::FileSystem& fs = platform::FileSystem::Default());

  const std::string& path() const { return path_; }
  // For a source staged from mail files (rdo/staged_sources.h): why the item staged as `nid`
  // is damaged, or "" when it is whole.
  std::string StagedDamage(pst::Nid nid) const;
  bool writable() const { return writer_ != nullptr; }
  std::string display_name() const;
  // Whether `utf8_password` opens the store (always, when it has no password).
  bool PasswordMatches(const std::string& utf8_password) const;
  bool password_protected() const;

  // Fails once the session has ended.
  Status CheckOpen() const;
  // Commits and closes a file being written (a broken one is closed as of its last commit, and its
  // first failure returned); a read-only file is just marked closed. Idempotent.
  Status Close();
  // Makes everything added to a file being written so far durable. Nothing to do for a read-only
  // file.
  Status Commit();
  // Whether a file being written holds as much unsaved work in memory as it should, so that its
  // owner commits now rather than when its own interval says (false for a read-only file).
  bool CommitDue() const { return writer_ != nullptr && broken_.ok() && writer_->CommitDue(); }
  // Checksum and similar inconsistencies met so far while reading a read-only file.
  std::size_t inconsistencies() const;

  Result<pst::Nid> TopFolder() const;
  pst::Nid RootFolder() const { return pst::format::kNidRootFolder; }

  // The reader for a read-only file (null for a new one). Check CheckOpen() first.
  const pst::Store* reader() const { return reader_.get(); }

  // Fails unless folders or items (`what`) can be added: an open file being written.
  Status CheckWritable(const char* what) const;
  // Folders of a file being written, as its writer knows them (false, empty or 0 for a folder
  // it does not know, and for a read-only file).
  bool HasFolder(pst::Nid folder) const;
  std::string FolderName(pst::Nid folder) const;
  std::string FolderClass(pst::Nid folder) const;
  // Valid until a folder is added.
  std::span<const pst::Nid> Subfolders(pst::Nid folder) const;
  std::int32_t ItemCount(pst::Nid folder) const;
  Result<pst::Nid> AddFolder(pst::Nid parent, const std::string& name,
                             const std::string& container_class);
  // Copies `source` (a message of an open read-only file) into `folder` of this file; `watcher`,
  // when given, sees the values the copy reads.
  Result<pst::Nid> CopyMessage(const pst::Message& source, pst::Nid folder,
                               pst::CopyWatcher* watcher = nullptr);
  // Adds an otherwise empty message of `message_class` to `folder` of this file.
  Result<pst::Nid> AddMessage(pst::Nid folder, const std::string& message_class);

 private:
  StoreFile() = default;
  // Stages a source that is not a PST and opens the result (rdo/staged_sources.cpp).
  static Result<std::shared_ptr<StoreFile>> OpenStaged(const std::string& path);
  // Remembers the first failure that breaks a new file.
  void Break(const Status& failure);

  std::string path_;
  std::unique_ptr<pst::Store> reader_;
  std::unique_ptr<pst::PstWriter> writer_;
  bool closed_ = false;
  Status broken_;  // the failure that broke a new file; ok while it is sound
  std::shared_ptr<const std::unordered_map<pst::Nid, std::string>> staged_damage_;
};

}  // namespace zorvane::rdo
