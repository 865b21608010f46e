// Registers the real store library (rdo/) and tells whether it creates sessions, for tests that
// run a merge on real PST files and skip while the library is not part of the build.
//
// Registration is process-wide and replaces a fake's: call it in tests that want the real one.
// Test thread only.
#pragma once

#include "com/apartment.h"
#include "com/registry.h"
#include "rdo/register.h"
#include "store/store_session.h"

namespace zorvane::fakes {

inline bool RegisterRealStoreLibrary() {
  rdo::RegisterStoreLibrary();
  com::ApartmentScope apartment;
  try {
    return com::CreateObject(store::kSessionProgId) != nullptr;
  } catch (const com::DispatchError&) {
    return false;
  }
}

}  // namespace zorvane::fakes
