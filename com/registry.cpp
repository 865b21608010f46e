/*
 * Maps ProgIDs to factories in one table for the whole process, guarded by a mutex. Names are
 * upper-cased on every way in, so lookups ignore A-Z case.
 */
#include "com/registry.h"

#include <map>
#include <mutex>

#include "com/apartment.h"
#include "com/text.h"

namespace zorvane::com {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::u16string, ObjectFactory> factories;  // keyed by the upper-cased ProgID
};

Registry& TheRegistry() {
  // Built on first use, which lets static initialisers in other files register classes whatever
  // order they run in.
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterClass(std::u16string_view prog_id, ObjectFactory factory) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories[ToUpperAscii(prog_id)] = std::move(factory);
}

void UnregisterClass(std::u16string_view prog_id) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories.erase(ToUpperAscii(prog_id));
}

void UnregisterAllClasses() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories.clear();
}

DispatchPtr CreateObject(std::u16string_view prog_id) {
  if (!IsApartmentInitialized()) {
    throw DispatchError(u"The apartment of this thread has not been initialised.",
                        ErrorCode::kNotInitialized);
  }
  ObjectFactory factory;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.factories.find(ToUpperAscii(prog_id));
    // Copied so that the factory stays valid if another thread replaces or removes the entry once
    // the lock is released.
    if (found != registry.factories.end()) factory = found->second;
  }
  // The factory runs outside the lock: it may be slow, and it may register classes itself.
  DispatchPtr object = factory ? factory() : nullptr;
  // An unknown ProgID, an empty factory and a factory that returns null all end in this same
  // error.
  if (!object) throw DispatchError(u"Class not registered\r\n", ErrorCode::kClassNotRegistered);
  return object;
}

ScopedClassRegistration::ScopedClassRegistration(std::u16string prog_id, ObjectFactory factory)
    : prog_id_(std::move(prog_id)) {
  RegisterClass(prog_id_, std::move(factory));
}

// Removes whatever is registered under the name by now; a factory it had replaced does not come
// back.
ScopedClassRegistration::~ScopedClassRegistration() { UnregisterClass(prog_id_); }

}  // namespace zorvane::com
