#include "rdo/session.h"

#include <span>

#include "com/text.h"
#include "platform/files.h"
#include "pst/ndb/crc.h"
#include "rdo/dispids.h"
#include "rdo/error.h"
#include "rdo/password_prompts.h"
#include "rdo/store.h"

namespace zorvane::rdo {
namespace {

using com::InvokeKind;
using com::Variant;

// An optional text argument: missing or empty gives "".
std::u16string OptionalText(std::span<const Variant> args, std::size_t index) {
  if (index >= args.size() || args[index].is_empty()) return {};
  return args[index].AsBStr();
}

}  // namespace

std::uint32_t PasswordCrc(const std::u16string& password) {
  const std::string bytes = com::Utf16ToUtf8(password);
  return pst::ComputeCrc(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Variant RdoSession::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant> args) {
  if (id == dispid::kEndSession && kind == InvokeKind::kMethod) {
    End();
    return Variant();
  }
  if (ended_) throw com::DispatchError(u"The session has ended.");
  if (kind == InvokeKind::kPropertyPut) {
    switch (id) {
      case dispid::kOwnerWindow:
        owner_window_ = Arg(args, 0).AsI4();
        return Variant();
      case dispid::kSwitchA:
      case dispid::kSwitchB:
        Arg(args, 0).AsBool();
        return Variant();
      default:
        break;
    }
  }
  if (id == dispid::kOpenOrCreateStore && kind == InvokeKind::kMethod) return OpenOrCreate(args);
  if (id == dispid::kStores && kind == InvokeKind::kPropertyGet) {
    return Variant::Object(std::make_shared<RdoStores>(files_.empty() ? nullptr : files_.back()));
  }
  ThrowMemberNotFound(id, kind);
}

Variant RdoSession::OpenOrCreate(std::span<const Variant> args) {
  const std::u16string path = Arg(args, 0).AsBStr();
  const std::u16string display_name = OptionalText(args, 2);
  const std::u16string password = OptionalText(args, 3);
  if (path.empty()) throw com::DispatchError(u"No path was given for the PST file.");
  const std::string file_path = com::Utf16ToUtf8(path);

  std::shared_ptr<StoreFile> file;
  if (platform::PathExists(file_path)) {
    file = ValueOrRaise(StoreFile::OpenExisting(file_path));
    CheckPassword(*file, path, password);
  } else {
    auto created =
        StoreFile::Create(file_path, com::Utf16ToUtf8(display_name), com::Utf16ToUtf8(password));
    if (!created.ok()) Raise("The PST file could not be created: " + created.message());
    file = std::move(*created);
  }
  files_.push_back(file);
  return Variant::Object(std::make_shared<RdoStore>(std::move(file)));
}

void RdoSession::CheckPassword(const StoreFile& file, const std::u16string& path,
                               const std::u16string& password) const {
  const std::uint32_t expected = file.password_crc();
  if (expected == 0) return;
  std::optional<std::u16string> answer;
  if (!password.empty()) {
    answer = password;
  } else if (const PasswordPrompt prompt = FindPasswordPrompt(owner_window_)) {
    try {
      answer = prompt(path);
    } catch (...) {
      // A prompt that fails is a prompt that gave no password.
    }
  }
  if (!answer.has_value() || PasswordCrc(*answer) != expected) {
    throw com::DispatchError(std::u16string(kPasswordRefusedText));
  }
}

void RdoSession::End() {
  ended_ = true;
  Status first_failure;
  for (const std::shared_ptr<StoreFile>& file : files_) {
    Status status = file->Close();
    if (!status.ok() && first_failure.ok()) first_failure = status;
  }
  files_.clear();
  RaiseIfFailed(first_failure);
}

}  // namespace zorvane::rdo
