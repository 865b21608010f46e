/*
 * Answers property reads on the store collection and on one open store, turning failed statuses
 * into raised errors. Neither class holds state beyond a shared StoreFile, so several store
 * objects may stand for the same file, and all of them stop answering once it is closed.
 */
#include "rdo/store.h"

#include "com/dispids.h"
#include "com/text.h"
#include "rdo/error.h"
#include "rdo/folder.h"

namespace zorvane::rdo {

namespace dispid = com::dispid;

using com::InvokeKind;
using com::Variant;

RdoStores::RdoStores(std::shared_ptr<StoreFile> default_store)
    : default_store_(std::move(default_store)) {}

Variant RdoStores::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant>) {
  if (id == dispid::kStoresDefaultStore && kind == InvokeKind::kPropertyGet) {
    // With no store opened yet the answer is a null object, not an error.
    if (default_store_ == nullptr) return Variant::Object(nullptr);
    RaiseIfFailed(default_store_->CheckOpen());
    return Variant::Object(std::make_shared<RdoStore>(default_store_));
  }
  ThrowMemberNotFound(id, kind);
}

RdoStore::RdoStore(std::shared_ptr<StoreFile> file) : file_(std::move(file)) {}

Variant RdoStore::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant>) {
  // Comes before the member is even looked at, because closing a written file drops the writer
  // that the reads below rely on.
  RaiseIfFailed(file_->CheckOpen());
  if (kind == InvokeKind::kPropertyGet) {
    switch (id) {
      case dispid::kStoreName:
        return Variant::BStr(com::Utf8ToUtf16(file_->display_name()));
      case dispid::kStoreDamage: {
        std::string lines;
        if (file_->reader() != nullptr) {
          for (const std::string& warning : file_->reader()->warnings()) {
            // The break goes between warnings, so two of them, a and b, give two lines with no
            // trailing break. A file being written has no reader and gives an empty text.
            if (!lines.empty()) lines += '\n';
            lines += warning;
          }
        }
        return Variant::BStr(com::Utf8ToUtf16(lines));
      }
      case dispid::kStoreSaveDue:
        return Variant::Bool(file_->CommitDue());
      case dispid::kStoreTopFolder: {
        const pst::Nid top = ValueOrRaise(file_->TopFolder());
        return Variant::Object(ValueOrRaise(RdoFolder::Open(file_, top, nullptr)));
      }
      case dispid::kStoreFallbackTopFolder:
        // The root's id is a constant, so this still has a folder to open when a store does not
        // name its top folder.
        return Variant::Object(ValueOrRaise(RdoFolder::Open(file_, file_->RootFolder(), nullptr)));
      default:
        break;
    }
  }
  ThrowMemberNotFound(id, kind);
}

}  // namespace zorvane::rdo
