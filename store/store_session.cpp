/*
 * Opens a store through the library's session object and keeps handles to the session, the store
 * and its top folder. Both ways of opening call CloseStore, start a new session and make the
 * library's open call; then they read the store's name, which also fetches the store handle, and
 * resolve the top folder from it. Commit and GetRootFolder resolve that folder on demand. Steps
 * that an open can do without run under Guard, so their failure does not stop it.
 */
#include "store/store_session.h"

#include <exception>
#include <limits>

#include "com/registry.h"
#include "com/text.h"
#include "store/dispids.h"

namespace zorvane::store {
namespace {

constexpr std::u16string_view kLibraryMissingSuffix = u". Please Verify outlook installed or not";

// The start failure as one line without its final full stops, so the suffix reads as a sentence.
std::u16string LibraryStartErrorText(std::u16string message) {
  // Line breaks go first, since one at the end would hide the full stops from the loop below:
  // "Failed.\r\n" becomes "Failed." and then "Failed", and the suffix brings its own stop.
  message = com::ReplaceAll(com::ReplaceAll(message, u"\r", u""), u"\n", u"");
  while (!message.empty() && message.back() == u'.') message.pop_back();
  return message + std::u16string(kLibraryMissingSuffix);
}

}  // namespace

CStoreSession::~CStoreSession() {
  CloseStore();
  cursor_.Clear();
}

std::u16string CStoreSession::DispatchErrorText(const com::DispatchError& error) {
  return store::DispatchErrorText(error);
}

void CStoreSession::SafeRelease(DispatchHandle& handle) {
  if (handle.empty()) return;
  Guard([&] { handle.Release(); });
  // Assigned outside the Guard, so the handle ends up empty even when the release failed.
  handle = DispatchHandle();
}

void CStoreSession::AddToFolderTotal(std::int32_t count) {
  // Adding in 64 bits keeps the sum from overflowing before it is clamped: 2147483647 plus 1 stays
  // 2147483647.
  const std::int64_t sum = std::int64_t{folder_total_} + count;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  folder_total_ = static_cast<std::int32_t>(sum > kMax ? kMax : sum < kMin ? kMin : sum);
}

bool CStoreSession::StartSession(std::int32_t owner_window, std::u16string& error_text) {
  try {
    session_ = DispatchHandle(com::CreateObject(kSessionProgId));
  } catch (const com::DispatchError& error) {
    error_text = LibraryStartErrorText(DispatchErrorText(error));
    return false;
  } catch (const std::exception& error) {
    error_text = LibraryStartErrorText(com::Utf8ToUtf16(error.what()));
    return false;
  }
  // A creation that yields no object without throwing is reported as a failed start too, so later
  // steps can count on a session.
  if (session_.empty()) {
    error_text = LibraryStartErrorText(u"Class not registered");
    return false;
  }
  // The owner is set before the open, so that a password prompt during the open already
  // belongs to the caller's window.
  Guard([&] { session_.Put(dispid::kSessionOwnerWindow, com::Variant::I4(owner_window)); });
  return true;
}

bool CStoreSession::OpenStore(const std::u16string& path, const std::u16string& display_name,
                              const std::u16string& password, std::u16string& error_text,
                              std::int32_t owner_window, std::int32_t file_mode) {
  folder_total_ = 0;
  if (path.empty()) return false;
  CloseStore();
  if (!StartSession(owner_window, error_text)) return false;

  const com::Variant owner = com::Variant::I4(owner_window);
  const com::Variant open_args[] = {
      com::Variant::BStr(path),     com::Variant::I4(1), com::Variant::BStr(display_name),
      com::Variant::BStr(password), com::Variant::I4(0), com::Variant::I4(file_mode),
  };
  std::u16string open_error;
  const bool opened =
      Guard([&] { session_.Call(dispid::kSessionOpenOrCreateStore, open_args); }, &open_error);
  if (!opened) error_text = open_error;
  // Runs whether or not the open succeeded, which is why the failure return comes after it.
  Guard([&] { session_.Put(dispid::kSessionOwnerWindow, owner); });
  if (!opened) return false;

  Guard([&] { session_.Put(dispid::kSessionSwitchB, com::Variant::Bool(false)); });
  Guard([&] { session_.Put(dispid::kSessionSwitchA, com::Variant::Bool(false)); });
  Guard([&] { session_.Put(dispid::kSessionOwnerWindow, owner); });

  // A name left over from the previous store must not stand for this one.
  store_text_.clear();
  if (ReadStoreText()) ResolveRootFolder(error_text);
  // Success means that a top folder was reached, not merely that the open call returned.
  return !root_folder_.empty();
}

Status CStoreSession::OpenStoreForAppend(const std::u16string& path, const std::u16string& password,
                                         std::int32_t owner_window) {
  folder_total_ = 0;
  if (path.empty()) return Status::NotFound("no PST file was named to add to");
  CloseStore();
  std::u16string error_text;
  if (!StartSession(owner_window, error_text)) {
    return Status::Error(com::Utf16ToUtf8(error_text));
  }
  const com::Variant open_args[] = {com::Variant::BStr(path), com::Variant::BStr(password)};
  if (Status s = Try([&] { session_.Call(dispid::kSessionOpenStoreForAppend, open_args); });
      !s.ok()) {
    return s;
  }
  store_text_.clear();
  if (ReadStoreText()) ResolveRootFolder(error_text);
  if (root_folder_.empty()) {
    // ReadStoreText keeps no reason for its failure, so error_text can still be empty here and a
    // fixed text takes its place.
    return Status::Error(error_text.empty() ? "the store's top folder cannot be opened"
                                            : com::Utf16ToUtf8(error_text));
  }
  return Status::Ok();
}

Result<std::vector<std::u16string>> CStoreSession::TopFolderNames() {
  const DispatchHandle root = GetRootFolder();
  if (root.empty()) return Status::NotFound("the store has no root folder");
  auto folders = root.Subfolders();
  if (!folders.ok()) return folders.status();
  auto count = folders->Count();
  if (!count.ok()) return count.status();
  std::vector<std::u16string> names;
  // Positions run from 1 to the count, so an empty collection gives an empty list. One failing
  // folder fails the whole call, which means a list that is returned is never partial.
  for (std::int32_t position = 1; position <= *count; ++position) {
    auto folder = folders->At(position);
    if (!folder.ok()) return folder.status();
    auto name = folder->Name();
    if (!name.ok()) return name.status();
    names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::u16string> CStoreSession::DamageFound() const {
  std::vector<std::u16string> lines;
  if (store_.empty()) return lines;
  // A library that keeps no such record answers "member not found": nothing to report then.
  std::u16string text;
  if (!Try([&] { text = store_.GetText(dispid::kStoreDamage); }).ok()) return lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    // Empty lines are skipped: "a\n\nb" gives "a" and "b". A last line without a break ends at the
    // text's size, and the next start then lies past it and ends the loop.
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Fetches the store handle once and reuses it until Close releases it. If the fetch fails, the
// handle stays empty, the name read below throws inside its Guard, and the answer is false.
bool CStoreSession::ReadStoreText() {
  if (store_.empty()) {
    Guard([&] {
      const DispatchHandle stores = session_.GetObject(dispid::kSessionStores);
      store_ = stores.GetObject(dispid::kStoresDefaultStore);
    });
  }
  return Guard([&] { store_text_ = store_.GetText(dispid::kStoreName); });
}

// The folder and store handles are dropped before the session is told to end. The session handle
// is released even when that call fails, and the failure is still returned.
Status CStoreSession::Close() {
  SafeRelease(root_folder_);
  SafeRelease(store_);
  Status ended;
  if (!session_.empty()) {
    ended = Try([&] { session_.Call(dispid::kSessionEnd); });
    SafeRelease(session_);
  }
  return ended;
}

Status CStoreSession::Commit() {
  std::u16string ignored;
  ResolveRootFolder(ignored);
  if (root_folder_.empty()) return Status::NotFound("the store has no root folder to save");
  auto saved = root_folder_.Save();
  return saved.ok() ? Status::Ok() : saved.status();
}

bool CStoreSession::CommitDue() const {
  if (store_.empty()) return false;
  // Stays false when the read fails, so a library that cannot answer never makes a commit due.
  bool due = false;
  (void)Try([&] { due = store_.Get(dispid::kStoreSaveDue).AsBool(); });
  return due;
}

void CStoreSession::ResolveRootFolder(std::u16string& error_text) {
  if (session_.empty() || !root_folder_.empty()) return;
  // Reading the name also fetches the store handle that the next lines depend on.
  if (store_text_.empty()) ReadStoreText();
  if (store_.empty()) return;
  Guard([&] { root_folder_ = store_.GetObject(dispid::kStoreTopFolder); }, &error_text);
  if (root_folder_.empty()) {
    // Drops the first attempt's error, so that the text is empty when the fallback works and
    // otherwise tells why the fallback failed.
    error_text.clear();
    Guard([&] { root_folder_ = store_.GetObject(dispid::kStoreFallbackTopFolder); }, &error_text);
  }
}

// The caller gets its own reference, or an empty handle when no top folder could be resolved.
DispatchHandle CStoreSession::GetRootFolder() {
  std::u16string ignored;
  ResolveRootFolder(ignored);
  return root_folder_;
}

}  // namespace zorvane::store
