/*
 * Answers automation calls on a store's folders and subfolder lists, for a file being read and for
 * one being written. With a reader, a folder holds the opened pst::Folder and its lists are fixed
 * IDs; without one, names and subfolders are asked of the shared StoreFile at each call. Each
 * folder carries its lineage, which passes to the list taken from it and becomes the parent of the
 * folders opened from that list. That chain filters out loops, limits the depth and tells which
 * folder commits on save.
 */
#include "rdo/folder.h"

#include <limits>
#include <unordered_set>

#include "com/dispids.h"
#include "com/text.h"
#include "rdo/error.h"
#include "rdo/item.h"

namespace zorvane::rdo {

namespace dispid = com::dispid;
namespace {

using com::InvokeKind;
using com::Variant;

constexpr std::u16string_view kDefaultContainerClass = u"IPF.Note";

// Positions and counts travel as I4, so a larger size is capped at the largest value instead of
// wrapping to a negative one.
std::int32_t CountOf(std::size_t size) {
  constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(size > kMax ? kMax : size);
}

}  // namespace

// The set starts with the folder itself and all its ancestors, so one insert test drops both loops
// and repeats. For a folder 5 under folder 3, the IDs 7, 3, 7, 9 give 7, 9.
std::vector<pst::Nid> VisibleSubfolders(const std::vector<pst::Nid>& ids,
                                        const FolderLineage& lineage) {
  std::unordered_set<pst::Nid> seen;
  for (const FolderLineage* at = &lineage; at != nullptr; at = at->parent.get()) {
    seen.insert(at->nid);
  }
  std::vector<pst::Nid> visible;
  visible.reserve(ids.size());
  for (pst::Nid id : ids) {
    if (seen.insert(id).second) visible.push_back(id);
  }
  return visible;
}

// Builds the lineage first, then opens the folder through the reader, or only checks that it
// exists when the file has none. In the second case folder_ stays empty, which is how the other
// methods know to ask the file instead.
Result<std::shared_ptr<RdoFolder>> RdoFolder::Open(std::shared_ptr<StoreFile> file, pst::Nid nid,
                                                   std::shared_ptr<const FolderLineage> parent) {
  if (Status s = file->CheckOpen(); !s.ok()) return s;
  auto lineage = std::make_shared<FolderLineage>();
  lineage->nid = nid;
  // The depth must be read before the next line moves `parent` away. A folder opened without a
  // parent has depth 0, its subfolders 1.
  lineage->depth = parent != nullptr ? parent->depth + 1 : 0;
  lineage->parent = std::move(parent);

  std::optional<pst::Folder> folder;
  if (file->reader() != nullptr) {
    auto opened = file->reader()->OpenFolder(nid);
    if (!opened.ok()) return opened.status();
    folder = std::move(*opened);
  } else if (!file->HasFolder(nid)) {
    return Status::Error(file->path() + ": there is no such folder in the store");
  }
  return std::make_shared<RdoFolder>(std::move(file), std::move(lineage), std::move(folder));
}

RdoFolder::RdoFolder(std::shared_ptr<StoreFile> file, std::shared_ptr<const FolderLineage> lineage,
                     std::optional<pst::Folder> folder)
    : file_(std::move(file)), lineage_(std::move(lineage)), folder_(std::move(folder)) {}

std::u16string RdoFolder::Name() const {
  if (folder_.has_value()) return com::Utf8ToUtf16(folder_->name());
  return com::Utf8ToUtf16(file_->FolderName(nid()));
}

std::u16string RdoFolder::ClassText() const {
  std::string container_class;
  if (folder_.has_value()) {
    container_class = folder_->container_class();
  } else {
    container_class = file_->FolderClass(nid());
  }
  if (container_class.empty()) return std::u16string(kDefaultContainerClass);
  return com::Utf8ToUtf16(container_class);
}

Variant RdoFolder::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant>) {
  // A caller can hold this object longer than the file stays open, so each call checks again
  // before touching it.
  RaiseIfFailed(file_->CheckOpen());
  if (kind == InvokeKind::kPropertyGet) {
    switch (id) {
      case dispid::kFolderName:
        return Variant::BStr(Name());
      case dispid::kFolderClass:
        return Variant::BStr(ClassText());
      case dispid::kFolderSubfolders: {
        // Checked before the subfolder IDs are read. Raising an error, not returning an empty
        // list, keeps a caller from taking the branch for complete.
        if (lineage_->depth >= kMaxFolderDepth) {
          Raise(file_->path() + ": the folder \"" + com::Utf16ToUtf8(Name()) +
                "\" is nested too deeply to list its subfolders");
        }
        std::vector<pst::Nid> ids;
        // Without a reader the IDs stay empty here, as RdoFolders::Ids takes the current list from
        // the file.
        if (folder_.has_value()) {
          ids = VisibleSubfolders(ValueOrRaise(folder_->SubfolderIds()), *lineage_);
        }
        return Variant::Object(std::make_shared<RdoFolders>(file_, lineage_, std::move(ids)));
      }
      case dispid::kFolderItems: {
        std::vector<pst::Nid> ids;
        if (folder_.has_value()) ids = ValueOrRaise(folder_->MessageIds(false));
        return Variant::Object(std::make_shared<RdoItems>(file_, nid(), std::move(ids)));
      }
      default:
        break;
    }
  }
  if (id == dispid::kSave && kind == InvokeKind::kMethod) {
    // A folder is part of its store from the moment it is added. Saving the folder the store
    // handed out (its top or root) commits the store, so that everything added so far is on
    // disk; saving a folder below it leaves that to the next such commit, since a commit costs
    // several page writes and two syncs.
    if (lineage_->depth == 0) RaiseIfFailed(file_->Commit());
    return Variant();
  }
  ThrowMemberNotFound(id, kind);
}

RdoFolders::RdoFolders(std::shared_ptr<StoreFile> file,
                       std::shared_ptr<const FolderLineage> lineage, std::vector<pst::Nid> ids)
    : file_(std::move(file)), lineage_(std::move(lineage)), ids_(std::move(ids)) {}

// Gives Count, ItemAt, First and Next one common source, so they agree on the length and order.
// The stored list is used for a file with a reader, or when the file does not know the folder.
std::span<const pst::Nid> RdoFolders::Ids() const {
  // A file being written answers for its tree as it is now, folders added since included.
  if (file_->reader() != nullptr || !file_->HasFolder(lineage_->nid)) return ids_;
  return file_->Subfolders(lineage_->nid);
}

Variant RdoFolders::FolderAt(std::size_t index) const {
  const std::span<const pst::Nid> ids = Ids();
  // Running past the end gives a null object, not an error: that is how a First and Next walk
  // ends, and what First gives for an empty list.
  if (index >= ids.size()) return Variant::Object(nullptr);
  const pst::Nid nid = ids[index];
  return Variant::Object(ValueOrRaise(RdoFolder::Open(file_, nid, lineage_)));
}

// The name is required; the class may be left out or passed as an empty variant, which keeps the
// default. The name is trimmed only to test for blanks and is stored as given.
Variant RdoFolders::Add(std::span<const Variant> args) {
  const std::u16string name = Arg(args, 0).AsBStr();
  std::u16string container_class(kDefaultContainerClass);
  if (args.size() > 1 && !args[1].is_empty()) container_class = args[1].AsBStr();
  RaiseIfFailed(file_->CheckWritable("folders"));
  if (com::Trim(name).empty()) Raise(file_->path() + ": a new folder needs a name");
  const pst::Nid nid = ValueOrRaise(
      file_->AddFolder(lineage_->nid, com::Utf16ToUtf8(name), com::Utf16ToUtf8(container_class)));
  // Opening with this list's lineage as parent puts the new folder one level below it, so saving
  // the new folder does not commit the store.
  return Variant::Object(ValueOrRaise(RdoFolder::Open(file_, nid, lineage_)));
}

Variant RdoFolders::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant> args) {
  RaiseIfFailed(file_->CheckOpen());
  if (id == dispid::kCollectionCount && kind == InvokeKind::kPropertyGet) {
    return Variant::I4(CountOf(Ids().size()));
  }
  if (kind == InvokeKind::kMethod) {
    switch (id) {
      case dispid::kCollectionItemAt: {
        const std::int32_t position = Arg(args, 0).AsI4();
        // The test for values below 1 comes first, since a negative position would turn into a
        // huge one when cast to size_t.
        if (position < 1 || static_cast<std::size_t>(position) > Ids().size()) {
          Raise(file_->path() + ": there is no folder at position " + std::to_string(position));
        }
        return FolderAt(static_cast<std::size_t>(position) - 1);
      }
      case dispid::kFoldersFirst:
        // next_ is the 0-based index that the following Next returns. It moves before the folder
        // is opened, here and in Next, so a folder that fails to open is passed over by the next
        // call. Next without First starts at index 0.
        next_ = 1;
        return FolderAt(0);
      case dispid::kFoldersNext:
        return FolderAt(next_++);
      case dispid::kFoldersAdd:
        return Add(args);
      default:
        break;
    }
  }
  ThrowMemberNotFound(id, kind);
}

}  // namespace zorvane::rdo
