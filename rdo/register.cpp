#include "rdo/register.h"

#include <map>
#include <mutex>

#include "com/registry.h"
#include "rdo/password_prompts.h"
#include "rdo/session.h"

namespace zorvane::rdo {
namespace {

std::mutex prompts_mutex;
std::map<std::int32_t, PasswordPrompt>& Prompts() {
  static std::map<std::int32_t, PasswordPrompt> prompts;
  return prompts;
}

}  // namespace

void RegisterStoreLibrary() {
  com::RegisterClass(u"Redemption.RDOSession", [] { return std::make_shared<RdoSession>(); });
}

void SetPasswordPrompt(std::int32_t owner_window, PasswordPrompt prompt) {
  std::lock_guard lock(prompts_mutex);
  if (prompt) {
    Prompts()[owner_window] = std::move(prompt);
  } else {
    Prompts().erase(owner_window);
  }
}

PasswordPrompt FindPasswordPrompt(std::int32_t owner_window) {
  std::lock_guard lock(prompts_mutex);
  const auto found = Prompts().find(owner_window);
  return found != Prompts().end() ? found->second : PasswordPrompt();
}

}  // namespace zorvane::rdo
