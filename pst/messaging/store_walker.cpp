/*
 * Reads a store depth first and tallies what it meets in one WalkTotals. ReadEverything starts
 * with the store's own properties, then the root folder; FolderTree handles a folder's messages
 * before its subfolders, and MessageBody recurses into embedded messages. Both pass property sets
 * to Bag, which reads the values. An item that fails adds a line to the damaged list and the walk
 * continues with what is left.
 */
#include "pst/messaging/store_walker.h"

#include <array>
#include <memory>
#include <set>

namespace zorvane::pst {
namespace {

using format::limits::kMaxEmbeddingDepth;
using format::limits::kMaxFolderDepth;

class Walker {
 public:
  Walker(const Store& store, WalkTotals* totals) : store_(store), t_(totals) {}

  void Bag(const PropertySet& bag) {
    for (const PropertyValue& v : bag.values()) {
      ++t_->properties;
      if (!v.in_subnode()) {
        t_->value_bytes += v.data.size();
        continue;
      }
      auto stream = bag.OpenStream(v);
      if (!stream.ok()) {
        t_->damaged.push_back(stream.message());
        continue;
      }
      for (;;) {
        auto n = stream->Read(buffer_);
        // Bytes read before the failure stay in value_bytes, and the property stays counted.
        if (!n.ok()) {
          t_->damaged.push_back(n.message());
          break;
        }
        if (*n == 0) break;
        t_->value_bytes += *n;
      }
    }
  }

  // Unreadable recipients do not keep the attachments from being read. The depth counts embedding
  // levels only and starts at 0 for each message listed in a folder.
  void MessageBody(const Message& m, int depth) {
    ++t_->messages;
    Bag(m.properties());
    auto recipients = m.Recipients();
    if (!recipients.ok()) {
      t_->damaged.push_back(recipients.message());
    } else {
      for (const auto& r : *recipients) {
        ++t_->recipients;
        Bag(r);
      }
    }
    auto ids = m.AttachmentIds();
    if (!ids.ok()) {
      t_->damaged.push_back(ids.message());
      return;
    }
    for (Nid id : *ids) {
      auto a = m.OpenAttachment(id);
      if (!a.ok()) {
        t_->damaged.push_back(a.message());
        continue;
      }
      ++t_->attachments;
      Bag(a->properties());
      if (!a->is_embedded_message()) continue;
      // The attachment and its own properties are already counted here; only the message inside it
      // is left unread.
      if (depth >= kMaxEmbeddingDepth) {
        t_->damaged.push_back(store_.path() + ": embedded messages nest too deeply");
        continue;
      }
      auto e = a->OpenEmbeddedMessage();
      if (!e.ok()) {
        t_->damaged.push_back(e.message());
        continue;
      }
      MessageBody(*e, depth + 1);
    }
  }

  void FolderTree(const Folder& folder, int depth) {
    ++t_->folders;
    Bag(folder.properties());
    for (bool associated : {false, true}) {
      auto ids = folder.MessageIds(associated);
      if (!ids.ok()) {
        t_->damaged.push_back(ids.message());
        continue;
      }
      for (Nid id : *ids) {
        auto m = store_.OpenMessage(id);
        if (!m.ok()) {
          t_->damaged.push_back(m.message());
          continue;
        }
        MessageBody(*m, 0);
      }
    }
    auto subfolders = folder.SubfolderIds();
    if (!subfolders.ok()) {
      t_->damaged.push_back(subfolders.message());
      return;
    }
    for (Nid id : *subfolders) {
      // A hierarchy that lists a folder twice (or inside itself) is walked once.
      if (!seen_.insert(id).second) continue;
      if (depth >= kMaxFolderDepth) {
        t_->damaged.push_back(store_.path() + ": folders nest too deeply");
        // All children of this folder share the same depth, so the limit holds for the rest too
        // and one line stands for them all.
        return;
      }
      auto sub = store_.OpenFolder(id);
      if (!sub.ok()) {
        t_->damaged.push_back(sub.message());
        continue;
      }
      FolderTree(*sub, depth + 1);
    }
  }

  void Root(const Folder& root) {
    // The root is marked up front so that a hierarchy table listing it as a subfolder does not
    // walk it again.
    seen_.insert(root.nid());
    FolderTree(root, 0);
  }

 private:
  const Store& store_;
  WalkTotals* t_;
  std::set<Nid> seen_;
  // One buffer serves the whole walk, since Bag finishes each stream before the next read and
  // never recurses.
  std::array<std::uint8_t, 64 * 1024> buffer_{};
};

}  // namespace

Result<WalkTotals> ReadEverything(const Store& store) {
  auto root = store.OpenRootFolder();
  if (!root.ok()) return root.status();
  WalkTotals totals;
  // On the heap because the 64 KiB buffer is part of the Walker object.
  auto walker = std::make_unique<Walker>(store, &totals);
  walker->Bag(store.properties());
  walker->Root(*root);
  return totals;
}

}  // namespace zorvane::pst
