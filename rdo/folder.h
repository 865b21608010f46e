// RdoFolder and RdoFolders: a folder of an open store and the list of its subfolders.
//
// A folder answers its name, its class text (its container class, "IPF.Note" when it has none),
// its subfolders and its items, and save. Its subfolder list is read once, when the list is
// taken, and keeps table order; positions are 1-based, and first/next walk the same list.
// Folders can be added only to a store the session created.
//
// A damaged store may list a folder twice, or list a folder below itself; callers walk folders
// depth first and trust the lists to end. So a list leaves out repeats and the folders on the
// path that led to it, and folders nested deeper than kMaxFolderDepth give no subfolder list.
//
// Created by the store and by other folders; used on the session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "pst/messaging/store.h"
#include "pst/ndb/format.h"
#include "rdo/store_file.h"

namespace zorvane::rdo {

// The reader, the copier and the merge agree on how deep folders may nest.
inline constexpr int kMaxFolderDepth = pst::format::limits::kMaxFolderDepth;

// The folders from where a walk started down to one folder.
struct FolderLineage {
  pst::Nid nid = 0;
  std::shared_ptr<const FolderLineage> parent;
  int depth = 0;
};

// `ids` in order, without repeats and without any folder of `lineage`.
std::vector<pst::Nid> VisibleSubfolders(const std::vector<pst::Nid>& ids,
                                        const FolderLineage& lineage);

class RdoFolder : public com::Dispatch {
 public:
  // Opens folder `nid` of `file`, reached from the folder of `parent` (null at the top).
  // Fails with a text naming the file when the folder cannot be read.
  static Result<std::shared_ptr<RdoFolder>> Open(std::shared_ptr<StoreFile> file, pst::Nid nid,
                                                 std::shared_ptr<const FolderLineage> parent);

  RdoFolder(std::shared_ptr<StoreFile> file, std::shared_ptr<const FolderLineage> lineage,
            std::optional<pst::Folder> folder);

  pst::Nid nid() const { return lineage_->nid; }

 protected:
  com::Variant DoInvoke(com::DispId id, com::InvokeKind kind,
                        std::span<const com::Variant> args) override;

 private:
  std::u16string Name() const;
  std::u16string ClassText() const;

  std::shared_ptr<StoreFile> file_;
  std::shared_ptr<const FolderLineage> lineage_;
  std::optional<pst::Folder> folder_;  // set for folders of read-only files
};

class RdoFolders : public com::Dispatch {
 public:
  // The subfolders of the folder at the end of `lineage`; for a read-only file `ids` is its
  // subfolder list as read (a new file's list is its live mirror).
  RdoFolders(std::shared_ptr<StoreFile> file, std::shared_ptr<const FolderLineage> lineage,
             std::vector<pst::Nid> ids);

 protected:
  com::Variant DoInvoke(com::DispId id, com::InvokeKind kind,
                        std::span<const com::Variant> args) override;

 private:
  // Valid until a folder is added (not copied: a caller going through many folders one
  // position at a time would copy them all for each).
  std::span<const pst::Nid> Ids() const;
  com::Variant FolderAt(std::size_t index) const;
  com::Variant Add(std::span<const com::Variant> args);

  std::shared_ptr<StoreFile> file_;
  std::shared_ptr<const FolderLineage> lineage_;
  std::vector<pst::Nid> ids_;
  std::size_t next_ = 0;
};

}  // namespace zorvane::rdo
