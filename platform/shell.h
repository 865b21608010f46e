// Opening a document or web address with the desktop's own handler (xdg-open).
//
// The target is passed as one argument to the handler, never through a shell, so no text in it
// can change what is run. Returns at once; the handler runs detached. Any thread.
#pragma once

#include <string>

#include "platform/status.h"

namespace zorvane::platform {

// `handler` is the program to run; tests may point it elsewhere.
Status OpenWithDesktop(const std::string& path_or_url, const std::string& handler = "xdg-open");

}  // namespace zorvane::platform
