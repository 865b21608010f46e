/*
 * Puts one store behind a single interface, backed by either a reader or a writer, never both. The
 * opening functions choose which; queries go to whichever is there, and additions pass
 * CheckWritable before they reach the writer. Two marks govern the rest: closed_, set once by
 * Close, and broken_, the first failure that stops further writing. Closing a written file drops
 * its writer, so callers check that the file is open before they ask for its name or password.
 */
#include "rdo/store_file.h"

#include <algorithm>

#include "platform/files.h"
#include "pst/messaging/message_copy.h"
#include "pst/messaging/password.h"
#include "rdo/staged_sources.h"

namespace zorvane::rdo {

StoreFile::~StoreFile() {
  // A session dropped without being ended still leaves a complete file behind.
  if (writer_ != nullptr && !closed_) (void)writer_->Close();
}

Result<std::shared_ptr<StoreFile>> StoreFile::OpenReadOnly(const std::string& path,
                                                           platform::FileSystem& fs) {
  // Links are followed, so a link is judged by the kind of file it leads to.
  auto info = fs.Look(path, platform::FollowLinks::kYes);
  if (!info.ok()) {
    // The system's own words ("No such file or directory") after the path.
    const std::string& text = info.message();
    // Keeps what follows the last quote, colon and space. In "'a.pst': No such file or directory"
    // the match is at 6, so the text from 9 on is kept and put after the path. Searching from the
    // end means the same marks inside a file name do not cut the message early; without a match
    // the whole message is used.
    const std::size_t said = text.rfind("': ");
    return Status::Error(info.status().code() == StatusCode::kNotFound ? StatusCode::kNotFound
                                                                       : StatusCode::kIOError,
                         path + ": " + (said == std::string::npos ? text : text.substr(said + 3)));
  }
  const bool regular = info->kind == platform::FileKind::kRegular;
  // Mail, contact and calendar sources that are not PST files are staged into one.
  if (&fs == &platform::FileSystem::Default() &&
      (regular || info->kind == platform::FileKind::kDirectory) && IsStagedSource(path)) {
    // Staging takes a path and no file system, so it is tried only when the given one is the real
    // one.
    return OpenStaged(path);
  }
  // Must follow the staging test, since a folder can be a source. What is left here that is not a
  // regular file is refused before the reader opens it.
  if (!regular) return Status::NotSupported(path + ": not a regular file");
  auto store = pst::Store::Open(path, &fs);
  if (!store.ok()) return store.status();
  std::shared_ptr<StoreFile> file(new StoreFile());
  file->path_ = path;
  file->reader_ = std::move(*store);
  return file;
}

Result<std::shared_ptr<StoreFile>> StoreFile::Create(const std::string& path,
                                                     const std::string& display_name,
                                                     const std::string& password,
                                                     std::optional<std::uint32_t> file_mode,
                                                     platform::FileSystem& fs) {
  pst::PstCreateOptions options;
  options.file_system = &fs;
  options.display_name = display_name;
  // An empty password leaves the option unset, which makes an unprotected store.
  if (!password.empty()) options.password = password;
  options.file_mode = file_mode;
  // Commits are the caller's (see the header): none by time or size behind its back.
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  // A store that cannot be completed (a full disk, the name taken meanwhile) is removed by the
  // writer itself, which knows its file by the descriptor it holds: whatever has the name `path`
  // by then may be another run's finished file.
  auto writer = pst::PstWriter::Create(path, options);
  if (!writer.ok()) return writer.status();
  std::shared_ptr<StoreFile> file(new StoreFile());
  file->path_ = path;
  file->writer_ = std::move(*writer);
  return file;
}

Result<std::shared_ptr<StoreFile>> StoreFile::OpenForAppend(const std::string& path,
                                                            const std::string& password,
                                                            platform::FileSystem& fs) {
  pst::PstAppendOptions options;
  options.file_system = &fs;
  if (!password.empty()) options.password = password;
  // Commits are the caller's, as for a new file.
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  auto writer = pst::PstWriter::OpenForAppend(path, options);
  if (!writer.ok()) return writer.status();
  std::shared_ptr<StoreFile> file(new StoreFile());
  file->path_ = path;
  file->writer_ = std::move(*writer);
  return file;
}

std::string StoreFile::display_name() const {
  return reader_ != nullptr ? reader_->display_name() : writer_->display_name();
}

bool StoreFile::PasswordMatches(const std::string& utf8_password) const {
  if (reader_ != nullptr) return reader_->PasswordMatches(utf8_password);
  // A checksum of zero stands for a store without a password, the same reading as in
  // password_protected(), so anything matches it.
  const std::uint32_t crc = writer_->password_crc();
  return crc == 0 || pst::PasswordCrc(utf8_password) == crc;
}

bool StoreFile::password_protected() const {
  return reader_ != nullptr ? reader_->password_protected() : writer_->password_crc() != 0;
}

std::size_t StoreFile::inconsistencies() const {
  // Only reading counts inconsistencies; a file being written reports 0.
  return reader_ != nullptr ? reader_->database().inconsistencies() : 0;
}

void StoreFile::Break(const Status& failure) {
  // Later failures do not replace the first, and an ok status changes nothing, so callers may pass
  // a result without testing it.
  if (broken_.ok() && !failure.ok()) broken_ = failure;
}

Status StoreFile::Commit() {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (writer_ == nullptr) return Status::Ok();
  // A broken file answers with its original failure again and the writer is not asked to try once
  // more.
  if (!broken_.ok()) return broken_;
  Status status = writer_->Commit();
  // Any failed commit breaks the file, whatever its code, whereas a failed folder or message copy
  // does so only for want of space.
  Break(status);
  return status;
}

Status StoreFile::CheckOpen() const {
  if (closed_) return Status::Error(path_ + ": the session that opened this store has ended");
  return Status::Ok();
}

Status StoreFile::CheckWritable(const char* what) const {
  // Asked first because a closed file has lost its writer: it would otherwise be reported as
  // read-only rather than as belonging to an ended session.
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (!broken_.ok()) return broken_;
  if (writer_ == nullptr) {
    return Status::Error(path_ + ": the store is open read-only, so " + what +
                         " cannot be added to it");
  }
  return Status::Ok();
}

Status StoreFile::Close() {
  if (closed_) return Status::Ok();
  // Set before the writer is closed, so a failed close is reported once and not tried again; a
  // second call returns ok.
  closed_ = true;
  // A read-only file keeps its reader after closing. Only closed_ tells that it may no longer be
  // used, which is why callers ask CheckOpen() first.
  if (writer_ == nullptr) return Status::Ok();
  if (!broken_.ok()) {
    // Dropping the writer closes the file without a commit: it stays as of its last good one.
    writer_.reset();
    return broken_;
  }
  Status status = writer_->Close();
  // Dropped whether or not the close succeeded. From here the folder queries give their empty
  // answers and CommitDue() is false.
  writer_.reset();
  return status;
}

Result<pst::Nid> StoreFile::TopFolder() const {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (writer_ != nullptr) return writer_->ipm_subtree();
  const auto entry_id = reader_->ipm_subtree_entry_id();
  // Zero covers both a store with no entry id for its top folder and an id that leads to no node;
  // both end in the error below.
  const pst::Nid nid = entry_id.has_value() ? reader_->NidFromEntryId(*entry_id) : 0;
  if (nid == 0) return Status::Error(path_ + ": the store does not name its top folder");
  return nid;
}

bool StoreFile::HasFolder(pst::Nid folder) const {
  return writer_ != nullptr && writer_->HasFolder(folder);
}

std::string StoreFile::FolderName(pst::Nid folder) const {
  return writer_ != nullptr ? writer_->FolderName(folder) : std::string();
}

std::string StoreFile::FolderClass(pst::Nid folder) const {
  return writer_ != nullptr ? writer_->FolderClass(folder) : std::string();
}

std::span<const pst::Nid> StoreFile::Subfolders(pst::Nid folder) const {
  if (writer_ == nullptr) return {};
  return writer_->Subfolders(folder);
}

std::int32_t StoreFile::ItemCount(pst::Nid folder) const {
  if (writer_ == nullptr) return 0;
  const std::uint32_t count = writer_->FolderContentCount(folder);
  // Capped because the result is signed: a count of 2147483648 would turn negative, and is
  // answered as 2147483647 instead.
  return static_cast<std::int32_t>(std::min<std::uint32_t>(count, 0x7FFFFFFF));
}

Result<pst::Nid> StoreFile::AddFolder(pst::Nid parent, const std::string& name,
                                      const std::string& container_class) {
  if (Status s = CheckWritable("folders"); !s.ok()) return s;
  // CheckWritable has just proved that writer_ is not null, so it can be used directly from here
  // on.
  if (!writer_->HasFolder(parent)) {
    return Status::Error(path_ + ": the folder to add \"" + name + "\" to is not in this store");
  }
  auto nid = writer_->CreateFolder(parent, name, container_class);
  if (!nid.ok()) {
    // Only lack of space breaks the whole file. Another failure is returned for this folder alone,
    // and later additions may go on.
    if (nid.status().code() == StatusCode::kNoSpace) Break(nid.status());
    return nid.status();
  }
  return *nid;
}

Result<pst::Nid> StoreFile::CopyMessage(const pst::Message& source, pst::Nid folder,
                                        pst::CopyWatcher* watcher) {
  if (Status s = CheckWritable("items"); !s.ok()) return s;
  if (!writer_->HasFolder(folder)) {
    return Status::Error(path_ + ": the target folder is not in it");
  }
  pst::CopyOptions options;
  options.watcher = watcher;
  auto nid = pst::CopyMessage(source, *writer_, folder, options);
  // As for folders, a full disk stops all further writing, while a message that fails for another
  // reason leaves the file usable for the next one.
  if (!nid.ok() && nid.status().code() == StatusCode::kNoSpace) Break(nid.status());
  return nid;
}

Result<pst::Nid> StoreFile::AddMessage(pst::Nid folder, const std::string& message_class) {
  // Ended, broken and read-only files are turned away here, before the folder is looked up.
  if (Status s = CheckWritable("items"); !s.ok()) return s;
  if (!writer_->HasFolder(folder)) {
    return Status::Error(path_ + ": the target folder is not in it");
  }
  return pst::AddMessage(*writer_, folder, message_class);
}

}  // namespace zorvane::rdo
