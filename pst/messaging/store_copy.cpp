/*
 * Copies a folder tree from an open Store into a PstWriter, depth first: a folder's messages go
 * before its subfolders. CopyStoreContents picks the source folder to start from and hands it to a
 * TreeCopier, which pairs it with the target's top folder and recurses. Failures are appended to
 * the shared result and the walk moves on; a false return from CopyFolder means only that the
 * progress callback asked to stop.
 */
#include "pst/messaging/store_copy.h"

#include <algorithm>
#include <unordered_set>

namespace zorvane::pst {
namespace {

class TreeCopier {
 public:
  TreeCopier(const Store& source, PstWriter& target, const StoreCopyOptions& options)
      : source_(source), target_(target), options_(options) {}

  // Returns false when stopped.
  bool CopyFolder(const Folder& from, Nid to, int depth) {
    ++result_.folders;
    for (bool associated : {false, true}) {
      if (associated && !options_.associated) break;
      auto ids = from.MessageIds(associated);
      if (!ids.ok()) {
        result_.failures.push_back(ids.message());
        continue;
      }
      // In node-ID order, the order independent readers list a folder's items in: the copies
      // get rising IDs, so every reader sees them in the source's order.
      std::sort(ids->begin(), ids->end());
      for (Nid id : *ids) {
        auto message = source_.OpenMessage(id);
        if (!message.ok()) {
          result_.failures.push_back(message.message());
        } else if (auto copied = CopyMessage(*message, target_, to, {associated}); !copied.ok()) {
          result_.failures.push_back(copied.message());
        } else {
          ++result_.messages;
        }
        // Runs after failed messages too, so the callback may see failures grow while the message
        // count stands still.
        if (options_.progress && !options_.progress(result_)) return Stop();
      }
    }
    if (depth >= format::limits::kMaxFolderDepth) {
      result_.failures.push_back(source_.path() + ": folders nested too deeply below " +
                                 from.name());
      return true;
    }
    auto children = from.SubfolderIds();
    if (!children.ok()) {
      result_.failures.push_back(children.message());
      return true;
    }
    // Target folders already paired with a child of this source folder. With two source siblings
    // named "A" and one "A" in the target, the first takes the existing folder; for the second the
    // insert fails, so a new "A" is created.
    std::unordered_set<Nid> used;
    for (Nid child_id : *children) {
      // The ID is recorded before the folder is opened, so one that cannot be opened is not tried
      // again if listed elsewhere.
      if (!seen_.insert(child_id).second) {
        result_.failures.push_back(source_.path() + ": folder " + std::to_string(child_id) +
                                   " appears twice in the hierarchy; copied once");
        continue;
      }
      auto child = source_.OpenFolder(child_id);
      if (!child.ok()) {
        result_.failures.push_back(child.message());
        continue;
      }
      // A folder of the target with the name is used once: two sibling folders of the same
      // name in the source stay two in the copy.
      Nid target_child = 0;
      for (Nid existing : target_.Subfolders(to)) {
        if (target_.FolderName(existing) == child->name() && used.insert(existing).second) {
          target_child = existing;
          break;
        }
      }
      if (target_child == 0) {
        std::string container_class = child->container_class();
        auto created = target_.CreateFolder(to, child->name(), container_class);
        if (!created.ok()) {
          result_.failures.push_back(created.message());
          continue;
        }
        target_child = *created;
        used.insert(target_child);
      }
      // A stop deep in the tree must unwind through every level, or the parents would go on with
      // their next child.
      if (!CopyFolder(*child, target_child, depth + 1)) return false;
    }
    return true;
  }

  StoreCopyResult& result() { return result_; }

 private:
  bool Stop() {
    result_.stopped = true;
    return false;
  }
  const Store& source_;
  PstWriter& target_;
  const StoreCopyOptions& options_;
  StoreCopyResult result_;
  std::unordered_set<Nid> seen_;
};

}  // namespace

Result<StoreCopyResult> CopyStoreContents(const Store& source, PstWriter& target,
                                          const StoreCopyOptions& options) {
  Nid top = format::kNidRootFolder;
  // Without a usable entry ID the copy starts at the root folder.
  if (auto entry_id = source.ipm_subtree_entry_id()) {
    if (Nid nid = source.NidFromEntryId(*entry_id); nid != 0) top = nid;
  }
  auto folder = source.OpenFolder(top);
  if (!folder.ok()) return folder.status();
  TreeCopier copier(source, target, options);
  // The return value can be dropped because Stop() has already set the stopped flag in the result.
  copier.CopyFolder(*folder, target.ipm_subtree(), 0);
  return std::move(copier.result());
}

}  // namespace zorvane::pst
