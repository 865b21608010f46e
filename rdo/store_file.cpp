#include "rdo/store_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "pst/messaging/message_copy.h"
#include "pst/messaging/password.h"

namespace zorvane::rdo {

StoreFile::~StoreFile() {
  // A session dropped without being ended still leaves a complete file behind.
  if (writer_ != nullptr && !closed_) (void)writer_->Close();
}

Result<std::shared_ptr<StoreFile>> StoreFile::OpenExisting(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    return Status::Error(error == ENOENT ? StatusCode::kNotFound : StatusCode::kIOError,
                         path + ": " + platform::SystemErrorText(error));
  }
  if (!S_ISREG(info.st_mode)) return Status::NotSupported(path + ": not a regular file");
  auto store = pst::Store::Open(path);
  if (!store.ok()) return store.status();
  std::shared_ptr<StoreFile> file(new StoreFile());
  file->path_ = path;
  file->reader_ = std::move(*store);
  return file;
}

Result<std::shared_ptr<StoreFile>> StoreFile::Create(const std::string& path,
                                                     const std::string& display_name,
                                                     const std::string& password) {
  pst::PstCreateOptions options;
  options.display_name = display_name;
  if (!password.empty()) options.password = password;
  // Commits are the caller's (see the header): none by time or size behind its back.
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  std::error_code ignored;
  const bool existed = std::filesystem::symlink_status(path, ignored).type() !=
                       std::filesystem::file_type::not_found;
  auto writer = pst::PstWriter::Create(path, options);
  if (!writer.ok()) {
    // A file this call made but could not complete (a full disk) is no store: it goes.
    if (!existed) ::unlink(path.c_str());
    return writer.status();
  }
  std::shared_ptr<StoreFile> file(new StoreFile());
  file->path_ = path;
  file->writer_ = std::move(*writer);
  file->created_ = true;
  file->created_display_name_ = display_name;
  if (!password.empty()) file->created_password_crc_ = pst::PasswordCrc(password);
  file->MirrorFixedFolders();
  return file;
}

void StoreFile::MirrorFixedFolders() {
  // The folders every new store starts with. Those the writer does not name through an accessor
  // are the search folder and the common views folder, told apart by their node type.
  std::vector<pst::Nid> pending = {RootFolder()};
  while (!pending.empty()) {
    const pst::Nid nid = pending.back();
    pending.pop_back();
    FolderRecord& record = records_[nid];
    if (nid == RootFolder()) {
      record.name.clear();
    } else if (nid == writer_->ipm_subtree()) {
      record.name = pst::kIpmSubtreeName;
    } else if (nid == writer_->deleted_items()) {
      record.name = pst::kDeletedItemsName;
    } else if (nid == writer_->search_root()) {
      record.name = pst::kSearchRootName;
    } else if (pst::format::NidType(nid) == pst::format::kNidTypeSearchFolder) {
      record.name = pst::kSpamSearchFolderName;
    } else {
      record.name = pst::kCommonViewsName;
    }
    record.children = writer_->Subfolders(nid);
    for (pst::Nid child : record.children) {
      if (!records_.contains(child)) pending.push_back(child);
    }
  }
}

std::string StoreFile::display_name() const {
  return reader_ != nullptr ? reader_->display_name() : created_display_name_;
}

bool StoreFile::PasswordMatches(const std::string& utf8_password) const {
  if (reader_ != nullptr) return reader_->PasswordMatches(utf8_password);
  return created_password_crc_ == 0 || pst::PasswordCrc(utf8_password) == created_password_crc_;
}

bool StoreFile::password_protected() const {
  return reader_ != nullptr ? reader_->password_protected() : created_password_crc_ != 0;
}

std::size_t StoreFile::inconsistencies() const {
  return reader_ != nullptr ? reader_->database().inconsistencies() : 0;
}

void StoreFile::Break(const Status& failure) {
  if (broken_.ok() && !failure.ok()) broken_ = failure;
}

Status StoreFile::Commit() {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (writer_ == nullptr) return Status::Ok();
  if (!broken_.ok()) return broken_;
  Status status = writer_->Commit();
  Break(status);
  return status;
}

Status StoreFile::CheckOpen() const {
  if (closed_) return Status::Error(path_ + ": the session that opened this store has ended");
  return Status::Ok();
}

Status StoreFile::CheckWritable(const char* what) const {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (!broken_.ok()) return broken_;
  if (!created_) {
    return Status::Error(path_ + ": the store is open read-only, so " + what +
                         " cannot be added to it");
  }
  return Status::Ok();
}

Status StoreFile::Close() {
  if (closed_) return Status::Ok();
  closed_ = true;
  if (writer_ == nullptr) return Status::Ok();
  if (!broken_.ok()) {
    // Dropping the writer closes the file without a commit: it stays as of its last good one.
    writer_.reset();
    return broken_;
  }
  Status status = writer_->Close();
  writer_.reset();
  return status;
}

Result<pst::Nid> StoreFile::TopFolder() const {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (writer_ != nullptr) return writer_->ipm_subtree();
  const auto entry_id = reader_->ipm_subtree_entry_id();
  const pst::Nid nid = entry_id.has_value() ? reader_->NidFromEntryId(*entry_id) : 0;
  if (nid == 0) return Status::Error(path_ + ": the store does not name its top folder");
  return nid;
}

const StoreFile::FolderRecord* StoreFile::FindRecord(pst::Nid folder) const {
  const auto found = records_.find(folder);
  return found == records_.end() ? nullptr : &found->second;
}

Result<pst::Nid> StoreFile::AddFolder(pst::Nid parent, const std::string& name,
                                      const std::string& container_class) {
  if (Status s = CheckWritable("folders"); !s.ok()) return s;
  if (!records_.contains(parent)) {
    return Status::Error(path_ + ": the folder to add \"" + name + "\" to is not in this store");
  }
  auto nid = writer_->CreateFolder(parent, name, container_class);
  if (!nid.ok()) {
    if (nid.status().code() == StatusCode::kNoSpace) Break(nid.status());
    return nid.status();
  }
  FolderRecord record;
  record.name = name;
  record.container_class = container_class;
  records_[*nid] = std::move(record);
  records_[parent].children.push_back(*nid);
  return *nid;
}

Result<pst::Nid> StoreFile::CopyMessage(const pst::Message& source, pst::Nid folder) {
  if (Status s = CheckWritable("items"); !s.ok()) return s;
  const auto record = records_.find(folder);
  if (record == records_.end()) return Status::Error(path_ + ": the target folder is not in it");
  auto nid = pst::CopyMessage(source, *writer_, folder);
  if (nid.ok()) {
    ++record->second.item_count;
  } else if (nid.status().code() == StatusCode::kNoSpace) {
    Break(nid.status());
  }
  return nid;
}

Result<pst::Nid> StoreFile::AddMessage(pst::Nid folder, const std::string& message_class) {
  if (Status s = CheckWritable("items"); !s.ok()) return s;
  const auto record = records_.find(folder);
  if (record == records_.end()) return Status::Error(path_ + ": the target folder is not in it");
  auto nid = pst::AddMessage(*writer_, folder, message_class);
  if (nid.ok()) ++record->second.item_count;
  return nid;
}

}  // namespace zorvane::rdo
