/*
 * Serves the calls made on a session object and keeps the files it has open. Opening, creating and
 * appending share one path: the store file is made, its password settled, the file put at the end
 * of files_ and handed out inside an RdoStore that shares it. A failure on the way throws before
 * files_ changes, so the default store stays what it was. End closes the files and leaves the
 * session refusing everything but another End.
 */
#include "rdo/session.h"

#include <span>

#include "com/dispids.h"
#include "com/text.h"
#include "rdo/error.h"
#include "rdo/password_prompts.h"
#include "rdo/store.h"

namespace zorvane::rdo {

namespace dispid = com::dispid;
namespace {

using com::InvokeKind;
using com::Variant;

// An optional text argument: missing or empty gives "".
std::u16string OptionalText(std::span<const Variant> args, std::size_t index) {
  if (index >= args.size() || args[index].is_empty()) return {};
  return args[index].AsBStr();
}

}  // namespace

Variant RdoSession::DoInvoke(com::DispId id, InvokeKind kind, std::span<const Variant> args) {
  // Tested before ended_, so ending twice is harmless: the second call finds files_ empty and has
  // no failure to raise.
  if (id == dispid::kSessionEnd && kind == InvokeKind::kMethod) {
    End();
    return Variant();
  }
  if (ended_) throw com::DispatchError(u"The session has ended.");
  if (kind == InvokeKind::kPropertyPut) {
    switch (id) {
      case dispid::kSessionOwnerWindow:
        owner_window_ = Arg(args, 0).AsI4();
        return Variant();
      case dispid::kSessionSwitchA:
      case dispid::kSessionSwitchB:
        // The value is read as a boolean and dropped; neither switch changes the session's state.
        Arg(args, 0).AsBool();
        return Variant();
      default:
        break;
    }
  }
  if (id == dispid::kSessionOpenOrCreateStore && kind == InvokeKind::kMethod)
    return OpenOrCreate(args);
  if (id == dispid::kSessionOpenStoreForAppend && kind == InvokeKind::kMethod)
    return OpenForAppend(args);
  if (id == dispid::kSessionStores && kind == InvokeKind::kPropertyGet) {
    // The collection takes the file that is last at this moment. A store opened later does not
    // show in a collection already handed out.
    return Variant::Object(std::make_shared<RdoStores>(files_.empty() ? nullptr : files_.back()));
  }
  ThrowMemberNotFound(id, kind);
}

Variant RdoSession::OpenOrCreate(std::span<const Variant> args) {
  const std::u16string path = Arg(args, 0).AsBStr();
  // Arguments go by position: 0 path, 2 display name, 3 password, 5 permission bits. Positions 1
  // and 4 are not read, and an existing file uses only the path and the password.
  const std::u16string display_name = OptionalText(args, 2);
  const std::u16string password = OptionalText(args, 3);
  if (path.empty()) throw com::DispatchError(u"No path was given for the PST file.");
  const std::string file_path = com::Utf16ToPath(path);

  std::shared_ptr<StoreFile> file;
  // Anything at the path, a broken or looping link included, is opened (and its fault told),
  // never created over.
  if (fs_.NameTaken(file_path)) {
    file = ValueOrRaise(StoreFile::OpenReadOnly(file_path, fs_));
    CheckPassword(*file, path, password);
  } else {
    // The permission bits of the new file, when the caller gives them (a negative number or
    // none: the default of any new file).
    std::optional<std::uint32_t> file_mode;
    if (args.size() > 5 && !args[5].is_empty() && args[5].AsI4() >= 0) {
      // Only the nine permission bits are kept: 33188 (octal 100644) gives 420 (octal 0644). Zero
      // is a valid mode here, not a request for the default.
      file_mode = static_cast<std::uint32_t>(args[5].AsI4()) & 0777;
    }
    auto created = StoreFile::Create(file_path, com::Utf16ToUtf8(display_name),
                                     com::Utf16ToUtf8(password), file_mode, fs_);
    if (!created.ok()) {
      Raise(created.status().Prefixed("The PST file could not be created"));
    }
    file = std::move(*created);
  }
  files_.push_back(file);
  return Variant::Object(std::make_shared<RdoStore>(std::move(file)));
}

Variant RdoSession::OpenForAppend(std::span<const Variant> args) {
  const std::u16string path = Arg(args, 0).AsBStr();
  const std::u16string password = OptionalText(args, 1);
  if (path.empty()) throw com::DispatchError(u"No path was given for the PST file.");
  const std::string file_path = com::Utf16ToPath(path);
  if (!fs_.NameTaken(file_path)) {
    Raise(file_path + ": there is no PST file to add to", StatusCode::kNotFound);
  }
  // The password is settled first, through the same checks and prompt as any store's; the
  // writer then holds the store to it again.
  std::u16string accepted;
  {
    // This block ends the read-only opening before the writer opens the same path, so the two are
    // not held at once.
    auto reading = ValueOrRaise(StoreFile::OpenReadOnly(file_path, fs_));
    accepted = CheckPassword(*reading, path, password);
    RaiseIfFailed(reading->Close());
  }
  auto file = StoreFile::OpenForAppend(file_path, com::Utf16ToUtf8(accepted), fs_);
  if (!file.ok()) Raise(file.status().Prefixed("The PST file cannot be added to"));
  files_.push_back(*file);
  return Variant::Object(std::make_shared<RdoStore>(std::move(*file)));
}

std::u16string RdoSession::CheckPassword(const StoreFile& file, const std::u16string& path,
                                         const std::u16string& password) const {
  // An unprotected store ignores whatever password was passed. The empty answer then makes the
  // append open without one.
  if (!file.password_protected()) return {};
  // Refers to the caller's file, so a prompt may use it only until it returns and must not keep
  // it.
  const PasswordCheck fits = [&file](const std::u16string& candidate) {
    return file.PasswordMatches(com::Utf16ToUtf8(candidate));
  };
  std::optional<std::u16string> answer;
  if (!password.empty()) {
    // A given password is final: if it turns out wrong, the prompt is not asked for another.
    answer = password;
  } else if (const CheckedPasswordPrompt prompt = FindPasswordPrompt(owner_window_)) {
    try {
      answer = prompt(path, fits);
    } catch (const std::exception&) {
      // A prompt that fails is a prompt that gave no password.
    }
  }
  // A prompt's answer is tested here even if the prompt had the check at hand, since nothing
  // obliges it to have used it.
  if (!answer.has_value() || !fits(*answer)) {
    throw com::DispatchError(std::u16string(kPasswordRefusedText),
                             com::ErrorCodeOf(StatusCode::kWrongPassword));
  }
  return *answer;
}

void RdoSession::End() {
  // Set before any file is closed, so the session counts as ended even when a close fails.
  ended_ = true;
  Status first_failure;
  for (const std::shared_ptr<StoreFile>& file : files_) {
    Status status = file->Close();
    // The remaining files are still closed after a failure; only the first failure is kept and
    // raised, once files_ has been emptied.
    if (!status.ok() && first_failure.ok()) first_failure = status;
  }
  files_.clear();
  RaiseIfFailed(first_failure);
}

}  // namespace zorvane::rdo
