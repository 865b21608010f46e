// The store library's entry points: registering its classes and its password prompts.
//
// RegisterStoreLibrary() makes "Redemption.RDOSession" creatable through com::CreateObject; a
// program calls it once at start-up, before any apartment creates a session. The sessions it
// creates work on the file system it is given (the real one when none is; a test may give an
// in-memory or failing one, which must outlive every session, and register again afterwards).
// Password prompts are registered per owner window (the value a caller passes to the session's
// owner-window property): when a protected PST is opened without a password, the session asks the
// prompt of its owner window, on the session's own thread, and the prompt blocks until it has an
// answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace zorvane::rdo {

void RegisterStoreLibrary(platform::FileSystem* fs = nullptr);

// Returns the password for the PST at `path`, or nothing when the user declines.
using PasswordPrompt = std::function<std::optional<std::u16string>(const std::u16string& path)>;

// Whether a password opens the PST being asked about; the library checks it, not the caller.
using PasswordCheck = std::function<bool(const std::u16string& password)>;
// A prompt that can try candidates itself before it answers (a list of passwords, say).
using CheckedPasswordPrompt = std::function<std::optional<std::u16string>(
    const std::u16string& path, const PasswordCheck& fits)>;

// Registers (or, with an empty function, removes) the prompt of an owner window. Any thread.
void SetPasswordPrompt(std::int32_t owner_window, PasswordPrompt prompt);
void SetCheckedPasswordPrompt(std::int32_t owner_window, CheckedPasswordPrompt prompt);

}  // namespace zorvane::rdo
