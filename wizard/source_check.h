// What the wizard learns of a source when it is added: its kind, store name, size, item count
// and folder tree, read through the same store library the merge uses, so any source the merge
// can open is accepted and any it cannot is refused with the library's reason.
//
// Also the passwords of protected sources given when they were added, which the merge's own
// prompt answers with before it asks anyone; and the prompt used while a source is added (three
// tries, "Wrong password" after each wrong one).
//
// A source that is not a PST file (mbox, Maildir, message files, contacts, calendars) is not
// opened through the store library here, since that would convert all of it: SurveyMailSource
// learns the same things by walking it without converting anything, and may run on any thread,
// so that the page can keep its window alive while a large mbox is read through.
//
// InspectSource opens and closes its own store session on the calling thread (the
// user-interface thread). The password book may be used from any thread.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zorvane::wizard {

// One folder of a source: its path below the top folder (names separated by "/") and its items.
struct SourceFolder {
  QString path;
  std::int64_t items = 0;
};

struct SourceInfo {
  bool readable = false;
  QString problem;  // why it cannot be a source, when not readable
  QString kind;
  QString store_name;
  std::int64_t size = 0;  // bytes; for a folder, of the files in it
  std::int64_t items = 0;
  std::vector<SourceFolder> folders;  // depth first, parents before their subfolders
};

// The owner window the store library's prompts see while a source is being added.
inline constexpr std::int32_t kSourceCheckOwnerWindow = 131;

// The kind of source `path` is, as a user names it ("Outlook PST (Unicode)", "Maildir" ...).
QString SourceKindText(const QString& path);

// Opens the source at `path` read-only through the store library and reads what it holds.
SourceInfo InspectSource(const QString& path);

// Whether `path` is a source that is converted for the merge (mail, contacts or calendars that
// are not a PST file, or a folder of them), told by its content. Reads a few bytes; any thread.
bool IsMailSource(const QString& path);
// What the merge would find in such a source, learnt without converting it. `progress` gets the
// bytes read so far and in all (0 when not known) and stops the survey by answering false; the
// result is then not readable, with an empty problem. Any thread.
SourceInfo SurveyMailSource(
    const QString& path,
    const std::function<bool(std::uint64_t done, std::uint64_t total)>& progress = {});

// The passwords given for protected sources, by path.
void RememberSourcePassword(const std::u16string& path, const std::u16string& password);
std::optional<std::u16string> RememberedSourcePassword(const std::u16string& path);
void ForgetSourcePassword(const std::u16string& path);

// Asks for the password of `path` up to three times, saying "Wrong password" after a wrong
// one; the password that `fits`, remembered, or nothing when the user gives up.
std::optional<std::u16string> AskSourcePassword(
    QWidget* owner, const std::u16string& path,
    const std::function<bool(const std::u16string&)>& fits);
// The store library's prompt for kSourceCheckOwnerWindow: a remembered password that fits,
// else AskSourcePassword owned by the window adding sources. Declines off the user-interface
// thread.
std::optional<std::u16string> SourceCheckPrompt(
    const std::u16string& path, const std::function<bool(const std::u16string&)>& fits);
// The window that owns the prompt while a source is being added.
void SetSourceCheckOwner(QWidget* owner);

}  // namespace zorvane::wizard
