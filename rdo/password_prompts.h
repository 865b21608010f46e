// The password prompts registered through SetPasswordPrompt, as the session looks them up.
//
// Internal to the store library. Any thread; the prompt returned is a copy, so it may be called
// (and may block) without holding anything.
#pragma once

#include <cstdint>

#include "rdo/register.h"

namespace zorvane::rdo {

// The prompt registered for `owner_window` (a plain one wrapped), or an empty function.
CheckedPasswordPrompt FindPasswordPrompt(std::int32_t owner_window);

}  // namespace zorvane::rdo
