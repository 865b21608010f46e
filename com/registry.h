// The class registry: automation objects created by ProgID.
//
// Programs register the factories they ship at start-up (the store library registers
// "Redemption.RDOSession"); tests register fakes or nothing. CreateObject on an unregistered
// ProgID fails as the platform would, with the text "Class not registered" followed by a line
// break. Registration and creation are safe from any thread; the created object belongs to the
// calling thread, which must have initialised its apartment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "com/dispatch.h"

namespace zorvane::com {

using ObjectFactory = std::function<DispatchPtr()>;

// ProgIDs compare without regard to A-Z letter case. Registering again replaces the factory.
void RegisterClass(std::u16string_view prog_id, ObjectFactory factory);
void UnregisterClass(std::u16string_view prog_id);
void UnregisterAllClasses();

// Throws DispatchError (kClassNotRegistered, or kNotInitialized without an apartment).
DispatchPtr CreateObject(std::u16string_view prog_id);

// Registers a factory for the life of a scope (for tests).
class ScopedClassRegistration {
 public:
  ScopedClassRegistration(std::u16string prog_id, ObjectFactory factory);
  ~ScopedClassRegistration();
  ScopedClassRegistration(const ScopedClassRegistration&) = delete;
  ScopedClassRegistration& operator=(const ScopedClassRegistration&) = delete;

 private:
  std::u16string prog_id_;
};

}  // namespace zorvane::com
