/*
 * Holds one process-wide table of password prompts by owner window, and registers the session
 * class so that each new session gets the file system given here. Both setters end in
 * SetCheckedPasswordPrompt, so the table holds a single kind of prompt and a lookup need not tell
 * plain from checked ones. The mutex covers each use of the table.
 */
#include "rdo/register.h"

#include <map>
#include <mutex>

#include "com/registry.h"
#include "rdo/password_prompts.h"
#include "rdo/session.h"

namespace zorvane::rdo {
namespace {

std::mutex prompts_mutex;
std::map<std::int32_t, CheckedPasswordPrompt>& Prompts() {
  static std::map<std::int32_t, CheckedPasswordPrompt> prompts;
  return prompts;
}

}  // namespace

void RegisterStoreLibrary(platform::FileSystem* fs) {
  com::RegisterClass(u"Redemption.RDOSession", [fs] { return std::make_shared<RdoSession>(fs); });
}

void SetPasswordPrompt(std::int32_t owner_window, PasswordPrompt prompt) {
  CheckedPasswordPrompt checked;
  if (prompt) {
    checked = [prompt = std::move(prompt)](const std::u16string& path, const PasswordCheck&) {
      return prompt(path);
    };
  }
  SetCheckedPasswordPrompt(owner_window, std::move(checked));
}

void SetCheckedPasswordPrompt(std::int32_t owner_window, CheckedPasswordPrompt prompt) {
  std::lock_guard lock(prompts_mutex);
  if (prompt) {
    Prompts()[owner_window] = std::move(prompt);
  } else {
    Prompts().erase(owner_window);
  }
}

CheckedPasswordPrompt FindPasswordPrompt(std::int32_t owner_window) {
  std::lock_guard lock(prompts_mutex);
  const auto found = Prompts().find(owner_window);
  // Copied while the lock is still held, so a prompt replaced or removed meanwhile stays callable
  // for the session that fetched it.
  return found != Prompts().end() ? found->second : CheckedPasswordPrompt();
}

}  // namespace zorvane::rdo
