// The fake store library dressed for the window tests: source stores at given file paths, and
// hooks that pace a run or hold it until it is stopped, so a test can watch a real merge job
// mid-run through a real event loop.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "store/dispids.h"
#include "tests/fakes/fake_store_library.h"

namespace zorvane::testing {

class FakeSources {
 public:
  // A source at `path` holding Inbox (with Projects below it) and Contacts, each with `items`
  // items.
  fakes::FakeStore& AddSource(const QString& path, std::u16string store_name, int items = 3) {
    fakes::FakeStore& store = library.AddStore(path.toStdU16String(), std::move(store_name));
    fakes::FakeFolder& inbox = store.Root->AddFolder(u"Inbox").AddItems(items, u"Mail");
    inbox.AddFolder(u"Projects").AddItems(items, u"Plan");
    store.Root->AddFolder(u"Contacts", u"IPF.Contact").AddItems(items, u"Card", u"IPM.Contact");
    return store;
  }

  // Every item copy takes `delay`.
  void PaceItems(std::chrono::milliseconds delay) {
    library.OnCall([delay](const fakes::FakeCall& call) {
      if (IsItemCopy(call)) std::this_thread::sleep_for(delay);
    });
  }

  // Item copies wait until `stopping` holds (for at most a minute), once `copied` have passed.
  void HoldUntilStopped(std::function<bool()> stopping, int copied = 1) {
    library.OnCall([this, stopping = std::move(stopping), copied](const fakes::FakeCall& call) {
      if (!IsItemCopy(call) || ++copies_ <= copied) return;
      held_ = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!stopping() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }
  // Whether a copy has been held (the run is mid-item).
  bool held() const { return held_.load(); }

  static bool IsItemCopy(const fakes::FakeCall& call) {
    return call.Object == fakes::FakeKind::kItem && call.Id == store::dispid::kItemCopyInto &&
           call.Kind == com::InvokeKind::kMethod;
  }

  fakes::FakeStoreLibrary library;

 private:
  std::atomic<int> copies_{0};
  std::atomic<bool> held_{false};
};

}  // namespace zorvane::testing
