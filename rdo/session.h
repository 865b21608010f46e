// RdoSession: the store library's session, created from the ProgID "Redemption.RDOSession".
//
// Open-or-create opens an existing PST read-only, or creates a new Unicode PST when nothing is
// at the path (with the permission bits its optional sixth argument gives, else those of any new
// file); open-for-append opens an existing Unicode PST to add to it (and nothing else);
// the store either opened becomes the session's default store. A store with a
// password opens only with that password: when none is given the session asks the prompt
// registered for its owner window (set before the call), and refuses without one. The path
// travels as bytes: a text holding lone surrogates U+DC80..U+DCFF names a file whose name is
// not valid UTF-8 (com::PathToUtf16). Ending the
// session commits and closes every file it created and ends every object taken from it.
//
// A session works on the file system it was made with (the real one unless the program, or a test,
// gives another: rdo/register.h), for every file it opens or creates.
//
// Thread rule: created and used on one thread, which has initialised its apartment; a password
// prompt runs on that thread and may block it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "platform/file_system.h"
#include "rdo/store_file.h"

namespace zorvane::rdo {

// What a protected store's open fails with when the right password is not given.
inline constexpr std::u16string_view kPasswordRefusedText =
    u"The PST file is protected by a password.";

class RdoSession : public com::Dispatch {
 public:
  // `fs`: the file system the session's files are on; null: the real one. It must outlive the
  // session and every object taken from it.
  explicit RdoSession(platform::FileSystem* fs = nullptr) : fs_(platform::FileSystemOr(fs)) {}

 protected:
  com::Variant DoInvoke(com::DispId id, com::InvokeKind kind,
                        std::span<const com::Variant> args) override;

 private:
  com::Variant OpenOrCreate(std::span<const com::Variant> args);
  com::Variant OpenForAppend(std::span<const com::Variant> args);
  // The password that opens the store (given, or answered by the prompt); empty when it has
  // none. Raises kWrongPassword when no fitting one is had.
  std::u16string CheckPassword(const StoreFile& file, const std::u16string& path,
                               const std::u16string& password) const;
  void End();

  platform::FileSystem& fs_;
  std::vector<std::shared_ptr<StoreFile>> files_;  // in the order opened; the last is default
  std::int32_t owner_window_ = 0;
  bool ended_ = false;
};

}  // namespace zorvane::rdo
