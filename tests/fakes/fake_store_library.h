// A scriptable, in-memory stand-in for the store library, for tests of its callers.
//
// Like the real library, a new store commits what was saved into it when one of its folders is
// saved or its session ends, and never again once a folder's save has failed or a call has
// failed for a full disk: copies saved but not committed are marked so (FakeItem::Committed).
//
// FakeStoreLibrary registers the library's session class for its own lifetime and keeps one
// folder tree per file path. Sessions created from it open those trees by path, or create a new
// empty one (and an empty placeholder file, when the path's folder exists) for a path it does not
// know, as the real library creates a missing PST. Any single call can be made to fail, with or
// without a message text, or to answer with an empty value; every call is recorded, and a hook
// can act on a call before it runs (for instance to request a stop).
//
// The session class is registered process-wide, so keep one FakeStoreLibrary alive at a time.
//
// Threads: build the trees and the rules on the test thread before the code under test runs;
// the library's objects are then created and used on whichever thread calls it. Read the trees
// and the recorded calls once that code has finished. The hook runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/dispatch.h"
#include "com/registry.h"

namespace zorvane::fakes {

enum class FakeKind {
  kSession,
  kStoreCollection,
  kStore,
  kFolder,
  kFolderCollection,
  kItemCollection,
  kItem,
};

struct FakeItem {
  std::u16string MessageClass = u"IPM.Note";
  std::u16string Subject;
  // What saving a copy of this item answers: the damage read in its source (empty: none).
  std::u16string Damage;
  // False for a copy saved into a new store but not committed yet (see FakeStoreLibrary).
  bool Committed = true;
};

struct FakeFolder {
  std::u16string Name;
  std::u16string ClassText = u"IPF.Note";
  std::vector<std::shared_ptr<FakeItem>> Items;
  std::vector<std::shared_ptr<FakeFolder>> Subfolders;
  bool Saved = false;
  bool Top = false;  // the store's top folder, whose save commits the store

  FakeFolder& AddFolder(std::u16string name, std::u16string class_text = u"IPF.Note");
  // Adds `count` items with subjects "<prefix> 1", "<prefix> 2", ...
  FakeFolder& AddItems(int count, std::u16string_view subject_prefix = u"Item",
                       std::u16string message_class = u"IPM.Note");
  // The folder at a "/"-separated path of exact names below this one, or null.
  FakeFolder* Find(std::u16string_view path);
  // Every folder below this one, depth first, as "/"-separated paths.
  std::vector<std::u16string> Tree() const;
  // Subjects of this folder's items, in order.
  std::vector<std::u16string> Subjects() const;
};

struct FakeStore {
  std::u16string Path;
  std::u16string DisplayName;
  std::u16string Password;
  std::shared_ptr<FakeFolder> Root;
  bool CreatedByOpen = false;
  int OpenCount = 0;
};

// One call as the library saw it. Owner names the object: the file path for sessions (the path
// being opened, for the open call), store collections and stores; the folder's name for folders
// and for their folder and item collections; the subject for items.
struct FakeCall {
  FakeKind Object;
  com::DispId Id;
  com::InvokeKind Kind;
  std::u16string Owner;
};

// A scripted failure: matching calls (object kind, DISPID, invoke kind, and owner when one is
// given) first pass `skip` times, then fail `times` times (a negative number: for ever), with an
// error carrying `message` or, when `return_empty` is set, by answering an empty value. Built
// with the shorthands below, e.g. FailGet(FakeKind::kStore, 0xA).WithMessage(u"broken").
struct FakeFailure {
  FakeFailure(FakeKind object_kind, com::DispId call_id, com::InvokeKind call_kind)
      : object(object_kind), id(call_id), kind(call_kind) {}

  FakeFailure& On(std::u16string owner_text) {
    owner = std::move(owner_text);
    return *this;
  }
  FakeFailure& After(int calls) {
    skip = calls;
    return *this;
  }
  FakeFailure& Repeat(int count) {
    times = count;
    return *this;
  }
  FakeFailure& Always() { return Repeat(-1); }
  FakeFailure& WithMessage(std::u16string text) {
    message = std::move(text);
    return *this;
  }
  FakeFailure& WithCode(com::ErrorCode error_code) {
    code = error_code;
    return *this;
  }
  FakeFailure& ReturningEmpty() {
    return_empty = true;
    return *this;
  }

  FakeKind object;
  com::DispId id;
  com::InvokeKind kind;
  std::u16string owner;
  int skip = 0;
  int times = 1;
  std::u16string message;
  com::ErrorCode code = com::ErrorCode::kException;
  bool return_empty = false;
};

inline FakeFailure FailGet(FakeKind object, com::DispId id) {
  return FakeFailure(object, id, com::InvokeKind::kPropertyGet);
}
inline FakeFailure FailMethod(FakeKind object, com::DispId id) {
  return FakeFailure(object, id, com::InvokeKind::kMethod);
}
inline FakeFailure FailPut(FakeKind object, com::DispId id) {
  return FakeFailure(object, id, com::InvokeKind::kPropertyPut);
}

// The name of every store's top folder.
inline constexpr std::u16string_view kTopFolderName = u"Top of Personal Folders";

// The text a password-protected store fails with when no right password is given.
inline constexpr std::u16string_view kFakePasswordError =
    u"The PST file is protected by a password.";

class FakeStoreLibrary {
 public:
  using CallHook = std::function<void(const FakeCall&)>;
  // Answers a password request for the session's owner window; nullopt means cancelled.
  using PasswordPrompt = std::function<std::optional<std::u16string>(std::int32_t owner_window)>;

  FakeStoreLibrary();
  ~FakeStoreLibrary();
  FakeStoreLibrary(const FakeStoreLibrary&) = delete;
  FakeStoreLibrary& operator=(const FakeStoreLibrary&) = delete;

  // A store the library can open at `path` (UTF-16 path text). When the path's folder exists on
  // disk an empty placeholder file is written there, so existence checks see the file.
  FakeStore& AddStore(std::u16string path, std::u16string display_name,
                      std::u16string password = {});
  FakeStore* FindStore(std::u16string_view path);
  std::vector<std::u16string> StorePaths() const;

  void FailCall(FakeFailure failure);
  void OnCall(CallHook hook);
  void SetPasswordPrompt(PasswordPrompt prompt);
  // Where a session without a PST writes a new store; false makes every creation fail.
  void AllowCreation(bool allowed);

  std::vector<FakeCall> Calls() const;
  int CountCalls(FakeKind object, com::DispId id, com::InvokeKind kind) const;
  void ClearCalls();
  // Library objects alive right now: a caller that releases what it takes ends at 0.
  int LiveObjects() const;
  // Owner windows every prompt was asked for, in order.
  std::vector<std::int32_t> PromptedWindows() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  com::ScopedClassRegistration registration_;
};

}  // namespace zorvane::fakes
