// CStoreSession: the program's hold on one PST file through the store library.
//
// One session of the library with exactly one PST store open in it, the store's root folder,
// its name (the store text), a folder total for progress, and the cursor that target folder
// resolution moves. Opening a file and creating a new one are the same operation. Every library
// call is guarded by itself: failures become a false result, an error text, or a default, never
// an exception.
//
// Thread rule: an instance is used by one thread at a time, the thread that opened it; the
// library objects it holds belong to that thread's apartment, so close it on that thread too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/dispatch_handle.h"
#include "store/folder_cursor.h"

namespace zorvane::store {

// The library's session class.
inline constexpr std::u16string_view kSessionProgId = u"Redemption.RDOSession";

class CStoreSession {
 public:
  CStoreSession() = default;
  ~CStoreSession();
  CStoreSession(const CStoreSession&) = delete;
  CStoreSession& operator=(const CStoreSession&) = delete;

  // Opens the PST file at `path`, creating it under `display_name` when no file is there. An
  // empty path returns false and changes nothing, `error_text` included. Otherwise closes what
  // is open first; true when the root folder is held afterwards, else `error_text` may say why.
  // `owner_window` identifies whose window any prompt of the library belongs to (0 for none).
  // A file created gets the permission bits `file_mode` (negative: those of any new file).
  bool OpenStore(const std::u16string& path, const std::u16string& display_name,
                 const std::u16string& password, std::u16string& error_text,
                 std::int32_t owner_window, std::int32_t file_mode = -1);
  // Opens the existing PST at `path` to add to it; never creates one. Closes what is open
  // first. The library refuses (with the error's code: kNotSupported, kCorruption,
  // kWrongPassword, kNotFound, kIOError) an ANSI file, a file with errors, one another process
  // holds, a protected one without its password; Ok when the root folder is held afterwards.
  Status OpenStoreForAppend(const std::u16string& path, const std::u16string& password,
                            std::int32_t owner_window);
  // The names of the root folder's subfolders (the folders a Join places its sources beside).
  Result<std::vector<std::u16string>> TopFolderNames();
  // Releases the root folder and the store and ends the session. The store text and the cursor
  // stay as they are.
  void CloseStore() { (void)Close(); }
  // The same, telling whether ending the session worked: for a store being written, whether its
  // last commit and close did.
  Status Close();
  // Makes everything added to a store being written durable (saving its root folder).
  Status Commit();
  // Whether the store being written asks to be committed now, holding as much unsaved work in
  // memory as it should; false when it does not say (or is not being written).
  bool CommitDue() const;

  // Makes sure the root folder is held; the last failure's text lands in `error_text`.
  void ResolveRootFolder(std::u16string& error_text);
  // A new reference to the root folder, resolved first; possibly empty.
  DispatchHandle GetRootFolder();
  std::u16string GetStoreText() const { return store_text_; }
  // What opening the store found damaged, one finding a line; empty when it read clean (or the
  // library cannot tell).
  std::vector<std::u16string> DamageFound() const;

  // Moves the cursor to the target folder named by a tagged folder path (each name followed by
  // the path tag), creating missing folders with container classes derived from the tagged
  // class path. True when the cursor holds a folder afterwards; on false `error_text` may say
  // why. Defined with the folder walk in target_folder.cpp.
  bool ResolveTargetFolder(std::u16string folder_path, std::u16string class_path,
                           std::u16string& error_text);

  static std::u16string DispatchErrorText(const com::DispatchError& error);
  // Releases the handle's object, if any; the handle is empty afterwards.
  static void SafeRelease(DispatchHandle& handle);

  // Folders counted in the open store; OpenStore resets it, the folder count adds to it.
  std::int32_t folder_total() const { return folder_total_; }
  void AddToFolderTotal(std::int32_t count);

  CFolderCursor& cursor() { return cursor_; }
  bool is_open() const { return !session_.empty(); }

 private:
  // Fetches the session's default store when none is held and reads its name into the store
  // text. True when the name was read.
  bool ReadStoreText();
  // Creates the library's session with its owner window set; false with `error_text` on failure.
  bool StartSession(std::int32_t owner_window, std::u16string& error_text);

  CFolderCursor cursor_;
  DispatchHandle session_;
  DispatchHandle store_;
  DispatchHandle root_folder_;
  std::u16string store_text_;
  std::int32_t folder_total_ = 0;
};

}  // namespace zorvane::store
