/*
 * Implements an in-memory store library behind the com::Dispatch interface, so that tests can
 * script failures, hooks and password answers. The registered factory makes sessions; a session
 * opens stores, and these lead on to folder, collection and item objects that share one State.
 * Their invokes pass through FakeObject::DoInvoke, which records the call and applies the failure
 * rules before the object's own handler runs. A new item joins its folder on save but stays
 * uncommitted until a top folder is saved or a session is ended, and after a failed commit nothing
 * more is committed.
 */
#include "tests/fakes/fake_store_library.h"

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

#include "com/dispids.h"
#include "com/text.h"
#include "platform/files.h"

namespace zorvane::fakes {

using com::DispatchError;
using com::DispId;
using com::InvokeKind;
using com::Variant;
namespace dispid = com::dispid;

// Held by shared_ptr in the library, the session factory and the fake objects, so an object that
// outlives the library still has its data. The mutex guards the members here, except the atomic
// counter; handlers change the folder tree itself without taking it.
struct FakeStoreLibrary::State {
  mutable std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<FakeStore>> stores;
  std::vector<FakeFailure> failures;
  std::vector<int> matched;  // matching calls seen so far, per failure
  std::vector<FakeCall> calls;
  std::vector<std::int32_t> prompted;
  CallHook hook;
  PasswordPrompt prompt;
  bool creation_allowed = true;
  std::atomic<int> live_objects{0};
  // New items saved but not yet committed (by saving a folder, or by ending the session).
  std::vector<std::shared_ptr<FakeItem>> pending;
  bool commit_failed = false;  // a folder save failed: the file is never committed again

  // The flag is cleared here because kItemCopyInto assigns the whole source item, its Committed
  // value included.
  void AddPending(std::shared_ptr<FakeItem> item) {
    std::lock_guard lock(mutex);
    item->Committed = false;
    pending.push_back(std::move(item));
  }
  // After a failed commit this returns quietly and the items stay pending, so ending the session
  // cannot mark them as stored. The list is not kept per store: one commit covers the pending
  // items of them all.
  void CommitPending() {
    std::lock_guard lock(mutex);
    if (commit_failed) return;
    for (const auto& item : pending) item->Committed = true;
    pending.clear();
  }
  void EndSession() { CommitPending(); }
  // Takes the mutex itself, so it must not be called while the mutex is held; std::mutex is not
  // recursive.
  bool CommitFailed() {
    std::lock_guard lock(mutex);
    return commit_failed;
  }

  // Records the call, runs the hook, and applies the first failure rule that fires. Returns
  // true when the call must answer with an empty value.
  bool BeforeCall(const FakeCall& call) {
    // The hook is copied under the lock but run outside it, so it may call library methods that
    // take the same mutex, such as Calls or FailCall. A rule added by the hook already applies to
    // the current call.
    CallHook hook_copy;
    {
      std::lock_guard lock(mutex);
      // Recording comes first, so calls that go on to fail are found in Calls and CountCalls too.
      calls.push_back(call);
      hook_copy = hook;
    }
    if (hook_copy) hook_copy(call);

    std::lock_guard lock(mutex);
    // Rules are tried in the order they were added. The one that fires ends the loop, so later
    // rules do not count that call.
    for (std::size_t i = 0; i < failures.size(); ++i) {
      const FakeFailure& rule = failures[i];
      if (rule.object != call.Object || rule.id != call.Id || rule.kind != call.Kind) continue;
      // A rule without an owner matches calls on objects of its kind whatever their owner text is.
      if (!rule.owner.empty() && rule.owner != call.Owner) continue;
      // With skip 3 and times 1, the calls seen as 0, 1 and 2 pass, the fourth (seen 3) fires, and
      // the fifth passes again because 4 >= 3 + 1. A negative times keeps the rule firing without
      // end.
      const int seen = matched[i]++;
      if (seen < rule.skip) continue;
      if (rule.times >= 0 && seen >= rule.skip + rule.times) continue;
      if (rule.return_empty) return true;
      // A failed commit, or a full disk anywhere, leaves the new store as of its last commit.
      if ((call.Object == FakeKind::kFolder && call.Id == dispid::kSave &&
           call.Owner == kTopFolderName) ||
          rule.code == com::ErrorCode::kDiskFull) {
        commit_failed = true;
      }
      // The throw keeps the handler from running, so an item whose save fails never enters its
      // folder. The lock is released as the exception leaves.
      throw DispatchError(rule.message, rule.code);
    }
    return false;
  }
};

namespace {

using StatePtr = std::shared_ptr<FakeStoreLibrary::State>;

std::string Utf8(std::u16string_view text) { return com::Utf16ToUtf8(text); }

// "/x/a.pst" gives "/x" and "/a.pst" gives "/". A path without a slash gives an empty string,
// which the callers treat as having no usable parent.
std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Puts an empty file where the store claims to be, so that checks on the file system find it. An
// existing file is left as it is, and a missing parent folder is passed over without an error.
void WritePlaceholder(const std::u16string& path) {
  const std::string file = Utf8(path);
  const std::string parent = ParentFolder(file);
  if (parent.empty() || !platform::IsDirectory(parent) || platform::PathExists(file)) return;
  std::ofstream(file, std::ios::binary);
}

// Base of every fake object: owner text, call recording and scripted failures.
class FakeObject : public com::Dispatch {
 public:
  FakeObject(StatePtr state, FakeKind kind) : state_(std::move(state)), kind_(kind) {
    // Paired with the decrement in the destructor, this lets LiveObjects show whether references
    // are still held.
    ++state_->live_objects;
  }
  ~FakeObject() override { --state_->live_objects; }

 protected:
  // Gives the text that a failure rule's owner is compared with: the subject for an item, the
  // folder name for a folder and its collections, the path for a store. It is evaluated before the
  // handler, so it reflects the state before the call takes effect.
  virtual std::u16string Owner(DispId id, std::span<const Variant> args) const = 0;
  virtual Variant Handle(DispId id, InvokeKind kind, std::span<const Variant> args) = 0;

  // Marked final so that a subclass cannot bypass the recording and the rules; it supplies only
  // Handle. When a rule asks for an empty answer, Handle is skipped and the call has no effect.
  Variant DoInvoke(DispId id, InvokeKind kind, std::span<const Variant> args) final {
    if (state_->BeforeCall(FakeCall{kind_, id, kind, Owner(id, args)})) return Variant();
    return Handle(id, kind, args);
  }

  static Variant Object(com::DispatchPtr object) { return Variant::Object(std::move(object)); }

  StatePtr state_;
  FakeKind kind_;
};

// A handle on a shared FakeItem; fetching the same position twice gives two handles on one item.
// Between kItemsAdd and kSave the handle is what keeps the new item alive, so releasing it unsaved
// discards the item.
class FakeItemObject : public FakeObject {
 public:
  // `folder` is where a new item goes on save; null for items that already live in a folder.
  FakeItemObject(StatePtr state, std::shared_ptr<FakeItem> item,
                 std::shared_ptr<FakeFolder> pending_in)
      : FakeObject(std::move(state), FakeKind::kItem),
        item_(std::move(item)),
        pending_in_(std::move(pending_in)) {}

  const std::shared_ptr<FakeItem>& item() const { return item_; }

 protected:
  std::u16string Owner(DispId, std::span<const Variant>) const override { return item_->Subject; }

  Variant Handle(DispId id, InvokeKind kind, std::span<const Variant> args) override {
    if (id == dispid::kItemCopyInto && kind == InvokeKind::kMethod) {
      // The assignment below overwrites everything in the target item, including the message class
      // given to kItemsAdd. It saves nothing: the caller still has to invoke kSave on the target.
      const auto target = std::dynamic_pointer_cast<FakeItemObject>(Arg(args, 0).AsObject());
      if (!target) throw DispatchError(u"The target is not an item.");
      *target->item_ = *item_;
      return Variant();
    }
    if (id == dispid::kSave && kind == InvokeKind::kMethod) {
      // Clearing pending_in_ makes a second save do nothing instead of adding the item twice.
      // Damage text, which a copy brings along from its source, is returned by the first save
      // only; an undamaged item answers with an empty value.
      if (pending_in_) {
        pending_in_->Items.push_back(item_);
        pending_in_.reset();
        state_->AddPending(item_);
        if (!item_->Damage.empty()) return Variant::BStr(item_->Damage);
      }
      return Variant();
    }
    if (id == dispid::kItemSubject && kind == InvokeKind::kPropertyGet) {
      return Variant::BStr(item_->Subject);
    }
    ThrowMemberNotFound(id, kind);
  }

 private:
  std::shared_ptr<FakeItem> item_;
  std::shared_ptr<FakeFolder> pending_in_;
};

class FakeItemCollection : public FakeObject {
 public:
  FakeItemCollection(StatePtr state, std::shared_ptr<FakeFolder> folder)
      : FakeObject(std::move(state), FakeKind::kItemCollection), folder_(std::move(folder)) {}

 protected:
  std::u16string Owner(DispId, std::span<const Variant>) const override { return folder_->Name; }

  Variant Handle(DispId id, InvokeKind kind, std::span<const Variant> args) override {
    if (id == dispid::kCollectionCount && kind == InvokeKind::kPropertyGet) {
      return Variant::I4(static_cast<std::int32_t>(folder_->Items.size()));
    }
    if (id == dispid::kCollectionItemAt && kind == InvokeKind::kMethod) {
      // Positions count from 1: position 1 reads Items[0], while 0 and size + 1 both throw.
      const std::int32_t position = Arg(args, 0).AsI4();
      if (position < 1 || static_cast<std::size_t>(position) > folder_->Items.size()) {
        throw DispatchError(u"Index out of range.");
      }
      return Object(
          std::make_shared<FakeItemObject>(state_, folder_->Items[position - 1], nullptr));
    }
    // The new item is not in the folder yet, so the count stays the same until the item is saved.
    if (id == dispid::kItemsAdd && kind == InvokeKind::kMethod) {
      auto item = std::make_shared<FakeItem>();
      item->MessageClass = Arg(args, 0).AsBStr();
      return Object(std::make_shared<FakeItemObject>(state_, std::move(item), folder_));
    }
    ThrowMemberNotFound(id, kind);
  }

 private:
  std::shared_ptr<FakeFolder> folder_;
};

// Folder objects and folder collections create each other, so the collection's Handle and At are
// defined after both classes.
class FakeFolderObject;

class FakeFolderCollection : public FakeObject {
 public:
  FakeFolderCollection(StatePtr state, std::shared_ptr<FakeFolder> parent)
      : FakeObject(std::move(state), FakeKind::kFolderCollection), parent_(std::move(parent)) {}

 protected:
  std::u16string Owner(DispId, std::span<const Variant>) const override { return parent_->Name; }
  Variant Handle(DispId id, InvokeKind kind, std::span<const Variant> args) override;

 private:
  Variant At(std::size_t index);

  std::shared_ptr<FakeFolder> parent_;
  // Zero-based index of the subfolder that kFoldersNext returns. It belongs to this object, and
  // each get of kFolderSubfolders makes a new one, so a walk has to keep using the same
  // collection.
  std::size_t next_ = 0;
};

class FakeFolderObject : public FakeObject {
 public:
  FakeFolderObject(StatePtr state, std::shared_ptr<FakeFolder> folder)
      : FakeObject(std::move(state), FakeKind::kFolder), folder_(std::move(folder)) {}

 protected:
  std::u16string Owner(DispId, std::span<const Variant>) const override { return folder_->Name; }

  Variant Handle(DispId id, InvokeKind kind, std::span<const Variant>) override {
    if (kind == InvokeKind::kPropertyGet) {
      switch (id) {
        case dispid::kFolderName:
          return Variant::BStr(folder_->Name);
        case dispid::kFolderClass:
          return Variant::BStr(folder_->ClassText);
        case dispid::kFolderSubfolders:
          return Object(std::make_shared<FakeFolderCollection>(state_, folder_));
        case dispid::kFolderItems:
          return Object(std::make_shared<FakeItemCollection>(state_, folder_));
        default:
          break;
      }
    }
    if (id == dispid::kSave && kind == InvokeKind::kMethod) {
      folder_->Saved = true;
      // Saving the store's top folder commits the store; other folders wait for that.
      if (folder_->Top) {
        // This check has to come before CommitPending, which stays silent after a failure; without
        // it a later save of the top folder would look successful. Both calls take the mutex,
        // which BeforeCall has released by now.
        if (state_->CommitFailed()) throw DispatchError(u"An earlier commit of the store failed.");
        state_->CommitPending();
      }
      return Variant();
    }
    ThrowMemberNotFound(id, kind);
  }

 private:
  std::shared_ptr<FakeFolder> folder_;
};

// An index past the end yields a null object instead of an error, which is how a walk with
// kFoldersFirst and kFoldersNext learns that it is done.
Variant FakeFolderCollection::At(std::size_t index) {
  if (index >= parent_->Subfolders.size()) return Variant::Object(nullptr);
  return Object(std::make_shared<FakeFolderObject>(state_, parent_->Subfolders[index]));
}

Variant FakeFolderCollection::Handle(DispId id, InvokeKind kind, std::span<const Variant> args) {
  if (id == dispid::kCollectionCount && kind == InvokeKind::kPropertyGet) {
    return Variant::I4(static_cast<std::int32_t>(parent_->Subfolders.size()));
  }
  if (id == dispid::kCollectionItemAt && kind == InvokeKind::kMethod) {
    const std::int32_t position = Arg(args, 0).AsI4();
    if (position < 1 || static_cast<std::size_t>(position) > parent_->Subfolders.size()) {
      throw DispatchError(u"Index out of range.");
    }
    return At(static_cast<std::size_t>(position - 1));
  }
  // With two subfolders, kFoldersFirst returns index 0 and sets next_ to 1, kFoldersNext returns
  // index 1, and the following kFoldersNext asks for index 2 and gets the null object.
  if (id == dispid::kFoldersFirst && kind == InvokeKind::kMethod) {
    next_ = 1;
    return At(0);
  }
  if (id == dispid::kFoldersNext && kind == InvokeKind::kMethod) {
    return At(next_++);
  }
  // Unlike a new item, a new folder joins its parent at once, without waiting for a save.
  if (id == dispid::kFoldersAdd && kind == InvokeKind::kMethod) {
    auto folder = std::make_shared<FakeFolder>();
    folder->Name = Arg(args, 0).AsBStr();
    folder->ClassText = Arg(args, 1).AsBStr();
    parent_->Subfolders.push_back(folder);
    return Object(std::make_shared<FakeFolderObject>(state_, std::move(folder)));
  }
  ThrowMemberNotFound(id, kind);
}

class FakeStoreObject : public FakeObject {
 public:
  FakeStoreObject(StatePtr state, std::shared_ptr<FakeStore> store)
      : FakeObject(std::move(state), FakeKind::kStore), store_(std::move(store)) {}

 protected:
  std::u16string Owner(DispId, std::span<const Variant>) const override { return store_->Path; }

  Variant Handle(DispId id, InvokeKind kind, std::span<const Variant>) override {
    if (kind == InvokeKind::kPropertyGet) {
      if (id == dispid::kStoreName) return Variant::BStr(store_->DisplayName);
      // Both ids lead to the same root, so a test can make the first one fail and still have the
      // fallback answer.
      if (id == dispid::kStoreTopFolder || id == dispid::kStoreFallbackTopFolder) {
        return Object(std::make_shared<FakeFolderObject>(state_, store_->Root));
      }
    }
    ThrowMemberNotFound(id, kind);
  }

 private:
  std::shared_ptr<FakeStore> store_;
};

// Keeps the default store as it was when the collection was fetched; a store opened later shows up
// only in a newly fetched collection.
class FakeStoreCollection : public FakeObject {
 public:
  FakeStoreCollection(StatePtr state, std::shared_ptr<FakeStore> default_store)
      : FakeObject(std::move(state), FakeKind::kStoreCollection),
        default_store_(std::move(default_store)) {}

 protected:
  std::u16string Owner(DispId, std::span<const Variant>) const override {
    return default_store_ ? default_store_->Path : std::u16string();
  }

  Variant Handle(DispId id, InvokeKind kind, std::span<const Variant>) override {
    if (id == dispid::kStoresDefaultStore && kind == InvokeKind::kPropertyGet) {
      if (!default_store_) return Variant::Object(nullptr);
      return Object(std::make_shared<FakeStoreObject>(state_, default_store_));
    }
    ThrowMemberNotFound(id, kind);
  }

 private:
  std::shared_ptr<FakeStore> default_store_;
};

// One session, whose default store is the one it opened last. The stores live in State, so they
// can be inspected or opened again after the session ends.
class FakeSession : public FakeObject {
 public:
  explicit FakeSession(StatePtr state) : FakeObject(std::move(state), FakeKind::kSession) {}

 protected:
  std::u16string Owner(DispId id, std::span<const Variant> args) const override {
    // While an open call is being recorded, default_store_ is still the previously opened store,
    // so the path comes from the argument. That lets a rule target the opening of one particular
    // file.
    if (id == dispid::kSessionOpenOrCreateStore && !args.empty() &&
        args[0].type() == Variant::Type::kBStr) {
      return args[0].AsBStr();
    }
    return default_store_ ? default_store_->Path : std::u16string();
  }

  Variant Handle(DispId id, InvokeKind kind, std::span<const Variant> args) override {
    // DoInvoke has already recorded the call by this point, so calls on an ended session still
    // appear in the list. A second kSessionEnd throws here as well.
    if (ended_) throw DispatchError(u"The session has ended.");
    if (kind == InvokeKind::kPropertyPut) {
      switch (id) {
        case dispid::kSessionOwnerWindow:
          owner_window_ = Arg(args, 0).AsI4();
          return Variant();
        case dispid::kSessionSwitchA:
        case dispid::kSessionSwitchB:
          // The value is read and dropped, so neither switch changes what the fake does.
          Arg(args, 0).AsBool();
          return Variant();
        default:
          break;
      }
    }
    if (id == dispid::kSessionOpenOrCreateStore && kind == InvokeKind::kMethod) {
      return Open(Arg(args, 0).AsBStr(), Arg(args, 2).AsBStr(), Arg(args, 3).AsBStr());
    }
    if (id == dispid::kSessionStores && kind == InvokeKind::kPropertyGet) {
      return Object(std::make_shared<FakeStoreCollection>(state_, default_store_));
    }
    // Only this explicit call commits the pending items; releasing the session object without it
    // leaves them uncommitted.
    if (id == dispid::kSessionEnd && kind == InvokeKind::kMethod) {
      ended_ = true;
      state_->EndSession();
      default_store_.reset();
      return Variant();
    }
    ThrowMemberNotFound(id, kind);
  }

 private:
  // A path already in the map is reopened, and one that is not there creates a store. Paths are
  // compared as exact text, so two spellings of one file count as different stores.
  Variant Open(const std::u16string& path, const std::u16string& display_name,
               const std::u16string& password) {
    std::shared_ptr<FakeStore> store;
    bool allowed = true;
    {
      std::lock_guard lock(state_->mutex);
      const auto found = state_->stores.find(path);
      if (found != state_->stores.end()) store = found->second;
      allowed = state_->creation_allowed;
    }
    if (store) {
      // A wrong password that is not empty fails at once; only an empty one leads to the prompt. A
      // missing prompt or one that gives no answer counts as a refusal.
      if (!store->Password.empty() && password != store->Password) {
        bool accepted = false;
        if (password.empty()) {
          FakeStoreLibrary::PasswordPrompt prompt;
          {
            std::lock_guard lock(state_->mutex);
            // The window is noted even when no prompt is set. The prompt is then run outside the
            // lock, so it may call back into the library.
            state_->prompted.push_back(owner_window_);
            prompt = state_->prompt;
          }
          const std::optional<std::u16string> answer =
              prompt ? prompt(owner_window_) : std::nullopt;
          accepted = answer.has_value() && *answer == store->Password;
        }
        if (!accepted) throw DispatchError(std::u16string(kFakePasswordError));
      }
    } else {
      const std::string file = Utf8(path);
      // A file that is on disk but not in the map is not a store this library knows, so it is
      // refused rather than overwritten.
      if (platform::PathExists(file)) throw DispatchError(u"The file is not a valid PST file.");
      const std::string parent = ParentFolder(file);
      if (!allowed || parent.empty() || !platform::IsDirectory(parent)) {
        throw DispatchError(u"The PST file could not be created: " + path);
      }
      store = std::make_shared<FakeStore>();
      store->Path = path;
      store->DisplayName = display_name;
      store->Root = std::make_shared<FakeFolder>();
      store->Root->Name = std::u16string(kTopFolderName);
      // This flag is what makes saving the folder commit; a root without it would leave items
      // pending until the session ends.
      store->Root->Top = true;
      store->CreatedByOpen = true;
      WritePlaceholder(path);
      std::lock_guard lock(state_->mutex);
      state_->stores[path] = store;
    }
    // Reached only when the open succeeds, so a refused attempt changes neither the count nor the
    // default store.
    ++store->OpenCount;
    default_store_ = store;
    return Object(std::make_shared<FakeStoreObject>(state_, store));
  }

  std::shared_ptr<FakeStore> default_store_;
  std::int32_t owner_window_ = 0;
  bool ended_ = false;
};

// Lists each folder before the ones below it, with paths relative to the starting folder, which is
// not listed itself. An Inbox holding Old gives "Inbox" and then "Inbox/Old".
void CollectTree(const FakeFolder& folder, const std::u16string& prefix,
                 std::vector<std::u16string>& out) {
  for (const auto& sub : folder.Subfolders) {
    const std::u16string path = prefix.empty() ? sub->Name : prefix + u"/" + sub->Name;
    out.push_back(path);
    CollectTree(*sub, path, out);
  }
}

}  // namespace

// Returns the new folder, whereas AddItems returns the folder it was called on. In a chain such as
// AddFolder, AddItems, AddFolder, the second folder therefore ends up inside the first.
FakeFolder& FakeFolder::AddFolder(std::u16string name, std::u16string class_text) {
  auto folder = std::make_shared<FakeFolder>();
  folder->Name = std::move(name);
  folder->ClassText = std::move(class_text);
  Subfolders.push_back(folder);
  return *folder;
}

// A count of 3 with the prefix "mail" gives "mail 1" to "mail 3". Numbering restarts with each
// call, so repeating a prefix repeats subjects; a count of zero or less adds nothing.
FakeFolder& FakeFolder::AddItems(int count, std::u16string_view subject_prefix,
                                 std::u16string message_class) {
  for (int i = 1; i <= count; ++i) {
    auto item = std::make_shared<FakeItem>();
    item->MessageClass = message_class;
    item->Subject = std::u16string(subject_prefix) + u" " + com::Utf8ToUtf16(std::to_string(i));
    Items.push_back(std::move(item));
  }
  return *this;
}

// For "Inbox/Old" the first round looks up "Inbox" and leaves "Old", and the second uses up the
// rest. An empty path returns this folder, a missing level returns null, and the first of several
// equal names wins.
FakeFolder* FakeFolder::Find(std::u16string_view path) {
  FakeFolder* folder = this;
  while (!path.empty() && folder != nullptr) {
    const std::size_t slash = path.find(u'/');
    const std::u16string_view name = path.substr(0, slash);
    FakeFolder* next = nullptr;
    for (const auto& sub : folder->Subfolders) {
      if (sub->Name == name) {
        next = sub.get();
        break;
      }
    }
    folder = next;
    path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
  }
  return folder;
}

std::vector<std::u16string> FakeFolder::Tree() const {
  std::vector<std::u16string> out;
  CollectTree(*this, {}, out);
  return out;
}

std::vector<std::u16string> FakeFolder::Subjects() const {
  std::vector<std::u16string> out;
  for (const auto& item : Items) out.push_back(item->Subject);
  return out;
}

// The factory copies state_ while registration_ is being initialised, so state_ has to be declared
// before it in the class. Each session created this way works on the same stores.
FakeStoreLibrary::FakeStoreLibrary()
    : state_(std::make_shared<State>()),
      registration_(u"Redemption.RDOSession", [state = state_]() -> com::DispatchPtr {
        return std::make_shared<FakeSession>(state);
      }) {}

FakeStoreLibrary::~FakeStoreLibrary() = default;

// Adding a path again replaces its earlier store in the map. The returned reference is good only
// as long as something still holds that store.
FakeStore& FakeStoreLibrary::AddStore(std::u16string path, std::u16string display_name,
                                      std::u16string password) {
  auto store = std::make_shared<FakeStore>();
  store->Path = path;
  store->DisplayName = std::move(display_name);
  store->Password = std::move(password);
  store->Root = std::make_shared<FakeFolder>();
  store->Root->Name = std::u16string(kTopFolderName);
  store->Root->Top = true;
  WritePlaceholder(path);
  std::lock_guard lock(state_->mutex);
  state_->stores[path] = store;
  return *store;
}

FakeStore* FakeStoreLibrary::FindStore(std::u16string_view path) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->stores.find(std::u16string(path));
  return found == state_->stores.end() ? nullptr : found->second.get();
}

std::vector<std::u16string> FakeStoreLibrary::StorePaths() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::u16string> paths;
  for (const auto& [path, store] : state_->stores) paths.push_back(path);
  return paths;
}

// Both vectors must grow together, because BeforeCall uses one index for a rule and its counter.
void FakeStoreLibrary::FailCall(FakeFailure failure) {
  std::lock_guard lock(state_->mutex);
  state_->failures.push_back(std::move(failure));
  state_->matched.push_back(0);
}

void FakeStoreLibrary::OnCall(CallHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

void FakeStoreLibrary::SetPasswordPrompt(PasswordPrompt prompt) {
  std::lock_guard lock(state_->mutex);
  state_->prompt = std::move(prompt);
}

// Affects only the creation of stores; those already in the map still open.
void FakeStoreLibrary::AllowCreation(bool allowed) {
  std::lock_guard lock(state_->mutex);
  state_->creation_allowed = allowed;
}

std::vector<FakeCall> FakeStoreLibrary::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

int FakeStoreLibrary::CountCalls(FakeKind object, com::DispId id, com::InvokeKind kind) const {
  std::lock_guard lock(state_->mutex);
  int count = 0;
  for (const FakeCall& call : state_->calls) {
    if (call.Object == object && call.Id == id && call.Kind == kind) ++count;
  }
  return count;
}

// Forgets the recorded calls only. The counters of the failure rules keep their values, so a
// rule's skip is not started over.
void FakeStoreLibrary::ClearCalls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
}

int FakeStoreLibrary::LiveObjects() const { return state_->live_objects.load(); }

std::vector<std::int32_t> FakeStoreLibrary::PromptedWindows() const {
  std::lock_guard lock(state_->mutex);
  return state_->prompted;
}

}  // namespace zorvane::fakes
