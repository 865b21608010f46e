// Helpers for the store library's tests: an apartment, a scratch folder, short forms of dispatch
// calls, and the pypff listing of a store.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "com/apartment.h"
#include "com/dispatch.h"
#include "com/dispids.h"
#include "com/registry.h"
#include "com/text.h"
#include "rdo/register.h"
#include "tests/support/readers.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::rdo::testing {

namespace dispid = com::dispid;

using zorvane::testing::SamplePath;

inline std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

inline com::Variant Get(const com::DispatchPtr& object, com::DispId id) { return object->Get(id); }

inline com::Variant Call(const com::DispatchPtr& object, com::DispId id,
                         std::initializer_list<com::Variant> args = {}) {
  const std::vector<com::Variant> list(args);
  return object->Call(id, list);
}

inline com::DispatchPtr GetObject(const com::DispatchPtr& object, com::DispId id) {
  return Get(object, id).AsObject();
}

inline std::u16string GetText(const com::DispatchPtr& object, com::DispId id) {
  return Get(object, id).AsBStr();
}

inline std::string GetUtf8(const com::DispatchPtr& object, com::DispId id) {
  return com::Utf16ToUtf8(GetText(object, id));
}

inline com::DispatchPtr At(const com::DispatchPtr& collection, std::int32_t position) {
  return Call(collection, dispid::kCollectionItemAt, {com::Variant::I4(position)}).AsObject();
}

// The message text of the DispatchError `body` raises, or "(no error)".
template <typename Body>
std::string ErrorOf(Body&& body) {
  try {
    body();
  } catch (const com::DispatchError& error) {
    return com::Utf16ToUtf8(error.message());
  }
  return "(no error)";
}

// While one lives, the store library's new sessions work on `fs` (and a run given `fs` in its
// options with them); afterwards on the real file system again.
class ScopedStoreLibraryOn {
 public:
  explicit ScopedStoreLibraryOn(platform::FileSystem* fs) { RegisterStoreLibrary(fs); }
  ~ScopedStoreLibraryOn() { RegisterStoreLibrary(); }
  ScopedStoreLibraryOn(const ScopedStoreLibraryOn&) = delete;
  ScopedStoreLibraryOn& operator=(const ScopedStoreLibraryOn&) = delete;
};

class RdoTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterStoreLibrary(); }

  com::DispatchPtr NewSession() { return com::CreateObject(u"Redemption.RDOSession"); }

  // The open-or-create call as the merge makes it.
  static com::DispatchPtr Open(const com::DispatchPtr& session, const std::string& path,
                               const std::u16string& display_name = u"",
                               const std::u16string& password = u"") {
    return Call(session, dispid::kSessionOpenOrCreateStore,
                {com::Variant::BStr(com::Utf8ToUtf16(path)), com::Variant::I4(1),
                 com::Variant::BStr(display_name), com::Variant::BStr(password),
                 com::Variant::I4(0)})
        .AsObject();
  }

  static com::DispatchPtr DefaultStore(const com::DispatchPtr& session) {
    return GetObject(GetObject(session, dispid::kSessionStores), dispid::kStoresDefaultStore);
  }

  static com::DispatchPtr AddFolder(const com::DispatchPtr& parent, const std::u16string& name,
                                    const std::u16string& container_class) {
    return Call(GetObject(parent, dispid::kFolderSubfolders), dispid::kFoldersAdd,
                {com::Variant::BStr(name), com::Variant::BStr(container_class)})
        .AsObject();
  }

  com::ApartmentScope apartment_;
  zorvane::testing::TestFolder folder_;
};

// Runs the pypff listing script on `path`; false (with `why`) when the oracle is unavailable.
inline bool RunPypff(const std::string& path, std::string* listing, std::string* why) {
  const std::string& python = zorvane::testing::kPython;
  if (!zorvane::testing::HavePypff()) {
    *why = "pypff is not installed for " + python;
    return false;
  }
  const std::string script = std::string(ZORVANE_SOURCE_DIR) + "/tests/rdo/oracle/listing.py";
  const std::string command = python + " '" + script + "' '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *why = "cannot run " + python;
    return false;
  }
  std::array<char, 4096> buffer{};
  listing->clear();
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    listing->append(buffer.data(), n);
  }
  ::pclose(pipe);
  return true;
}

}  // namespace zorvane::rdo::testing
