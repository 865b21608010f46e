#include "rdo/register.h"

#include <map>
#include <mutex>

namespace zorvane::rdo {
namespace {

std::mutex prompts_mutex;
std::map<std::int32_t, PasswordPrompt>& Prompts() {
  static std::map<std::int32_t, PasswordPrompt> prompts;
  return prompts;
}

}  // namespace

// The session classes are registered here once they exist; until then nothing is.
void RegisterStoreLibrary() {}

void SetPasswordPrompt(std::int32_t owner_window, PasswordPrompt prompt) {
  std::lock_guard lock(prompts_mutex);
  if (prompt) {
    Prompts()[owner_window] = std::move(prompt);
  } else {
    Prompts().erase(owner_window);
  }
}

}  // namespace zorvane::rdo
