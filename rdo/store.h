// RdoStores and RdoStore: a session's store collection and one open store.
//
// The collection answers the session's default store: the one its last open-or-create call
// opened, or nothing. A store answers its display name, its top folder (the top of the personal
// folders, the folder a merge works below) and, as a fallback, the root of its folder tree.
//
// Created by the session; used on the session's thread only.
#pragma once

#include <memory>

#include "com/dispatch.h"
#include "rdo/store_file.h"

namespace zorvane::rdo {

class RdoStores : public com::Dispatch {
 public:
  explicit RdoStores(std::shared_ptr<StoreFile> default_store);

 protected:
  com::Variant DoInvoke(com::DispId id, com::InvokeKind kind,
                        std::span<const com::Variant> args) override;

 private:
  std::shared_ptr<StoreFile> default_store_;
};

class RdoStore : public com::Dispatch {
 public:
  explicit RdoStore(std::shared_ptr<StoreFile> file);

 protected:
  com::Variant DoInvoke(com::DispId id, com::InvokeKind kind,
                        std::span<const com::Variant> args) override;

 private:
  std::shared_ptr<StoreFile> file_;
};

}  // namespace zorvane::rdo
