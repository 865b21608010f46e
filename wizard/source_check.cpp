/*
 * Looks into a mail source and reports its kind, size, folders and item counts, or the reason it
 * is refused. InspectSource goes through a store session and walks the folder tree recursively,
 * while SurveyMailSource takes the same facts from a survey; both fill a SourceInfo and set
 * readable last, so an early return leaves it false. Passwords live in one mutex-guarded map
 * shared by the whole process. SourceCheckPrompt tries that map first and goes on to
 * AskSourcePassword, which stores an accepted answer there, so a later check of the same path can
 * do without a dialog.
 */
#include "wizard/source_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <map>
#include <mutex>

#include "com/apartment.h"
#include "kit/user_dialogs.h"
#include "sources/mail_sources.h"
#include "store/dispatch_handle.h"
#include "store/store_session.h"

namespace zorvane::wizard {
namespace {

constexpr int kPasswordTries = 3;
// A folder tree deeper than this is not a mailbox anyone made by hand; stop there.
constexpr int kDeepestFolder = 64;

// Guards the map below; Passwords() hands out a bare reference, so take this lock before calling
// it and hold it until done with the entry.
std::mutex passwords_mutex;
std::map<std::u16string, std::u16string>& Passwords() {
  static std::map<std::u16string, std::u16string> passwords;
  return passwords;
}

// QPointer turns null by itself when the window is destroyed, so a later prompt does not get a
// dangling owner.
QPointer<QWidget>& CheckOwner() {
  static QPointer<QWidget> owner;
  return owner;
}

// Walks depth first, adding each folder before its children and joining names from the top:
// "Inbox", then "Inbox/Work". A folder whose children or count cannot be read contributes no
// subtree, and the walk goes on with its siblings.
void ReadFolders(const store::DispatchHandle& folder, const QString& path, int depth,
                 SourceInfo& info) {
  if (depth > kDeepestFolder) return;
  auto subfolders = folder.Subfolders();
  if (!subfolders.ok() || subfolders->empty()) return;
  const std::int32_t count = store::ValueOr(subfolders->Count(), 0);
  // Positions in a store collection start at 1, so the last one is count itself.
  for (std::int32_t position = 1; position <= count; ++position) {
    auto child = subfolders->At(position);
    if (!child.ok() || child->empty()) continue;
    const QString name = QString::fromStdU16String(store::ValueOr(child->Name(), std::u16string()));
    SourceFolder entry;
    entry.path = path.isEmpty() ? name : path + QLatin1Char('/') + name;
    if (auto items = child->Items(); items.ok() && !items->empty())
      entry.items = std::max<std::int32_t>(0, store::ValueOr(items->Count(), 0));
    info.items += entry.items;
    // Copied because the next line moves entry away, path included.
    const QString below = entry.path;
    info.folders.push_back(std::move(entry));
    ReadFolders(*child, below, depth + 1, info);
  }
}

// Adds up the files at every depth, hidden ones included; symbolic links are left out, so linked
// data is not counted.
std::int64_t FolderBytes(const QString& folder) {
  std::int64_t bytes = 0;
  QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    files.next();
    bytes += files.fileInfo().size();
  }
  return bytes;
}

}  // namespace

QString SourceKindText(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir()) {
    // A "cur" subfolder marks a Maildir.
    return QFileInfo(info.filePath() + QStringLiteral("/cur")).isDir()
               ? QStringLiteral("Maildir")
               : QStringLiteral("Folder of messages");
  }
  // Told by content first, as the merge tells it: an mbox needs no extension.
  switch (sources::DetectSourceKind(QFile::encodeName(path).toStdString())) {
    case sources::SourceKind::kMsg:
      return QStringLiteral("Outlook message");
    case sources::SourceKind::kEml:
      return QStringLiteral("Mail message");
    case sources::SourceKind::kMbox:
      return QStringLiteral("Mailbox (mbox)");
    case sources::SourceKind::kVcard:
      return QStringLiteral("vCard");
    case sources::SourceKind::kIcalendar:
      return QStringLiteral("iCalendar");
    default:
      break;
  }
  // A PST file tells its format in its header: "!BDN", then the version at offset 10.
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray header = file.read(12);
    if (header.size() == 12 && header.startsWith("!BDN")) {
      // Low byte first: bytes 23 and 0 make 23, the Unicode format, and 14 and 0 make 14, ANSI.
      // The unsigned casts keep a byte above 127 from turning negative.
      const int version =
          static_cast<unsigned char>(header[10]) | (static_cast<unsigned char>(header[11]) << 8);
      return version >= 23 ? QStringLiteral("Outlook PST (Unicode)")
                           : QStringLiteral("Outlook PST (ANSI)");
    }
  }
  return QStringLiteral("Outlook PST");
}

SourceInfo InspectSource(const QString& path) {
  SourceInfo info;
  const QFileInfo file(path);
  // Opening creates a missing file, and a source is never written: refuse what is not there.
  if (!file.exists() && !file.isSymLink()) {
    info.problem = QStringLiteral("The file does not exist.");
    return info;
  }
  // A dangling link passes the test above and is refused here, being neither folder nor file.
  if (!file.isDir() && !file.isFile()) {
    info.problem = QStringLiteral("It is not a regular file.");
    return info;
  }
  if (!file.isReadable()) {
    info.problem = QStringLiteral("You have no permission to read it.");
    return info;
  }
  // Filled in before the open, so a source refused below still carries its kind and size.
  info.kind = SourceKindText(path);
  info.size = file.isDir() ? FolderBytes(path) : file.size();

  // Declared before the session, so the apartment outlives it when both leave scope.
  com::ApartmentScope apartment;
  store::CStoreSession session;
  std::u16string error;
  const std::u16string source = path.toStdU16String();
  if (!session.OpenStore(source, u"", u"", error, kSourceCheckOwnerWindow)) {
    info.problem = error.empty() ? QStringLiteral("It cannot be opened as a mail source.")
                                 : QString::fromStdU16String(error);
    session.CloseStore();
    return info;
  }
  info.store_name = QString::fromStdU16String(session.GetStoreText());
  const store::DispatchHandle root = session.GetRootFolder();
  if (!root.empty()) {
    // Items directly in the top folder count toward the total but get no folder entry.
    if (auto items = root.Items(); items.ok() && !items->empty())
      info.items += std::max<std::int32_t>(0, store::ValueOr(items->Count(), 0));
    ReadFolders(root, QString(), 0, info);
  }
  session.CloseStore();
  info.readable = true;
  return info;
}

bool IsMailSource(const QString& path) {
  return sources::IsStagedKind(sources::DetectSourceKind(QFile::encodeName(path).toStdString()));
}

SourceInfo SurveyMailSource(const QString& path,
                            const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  SourceInfo info;
  const QFileInfo file(path);
  if (!file.exists()) {
    info.problem = QStringLiteral("The file does not exist.");
    return info;
  }
  if (!file.isReadable()) {
    info.problem = QStringLiteral("You have no permission to read it.");
    return info;
  }
  info.kind = SourceKindText(path);
  // Tells a survey ended by progress from one that failed: only the failure gets a problem text.
  bool stopped = false;
  auto survey = sources::SurveySource(QFile::encodeName(path).toStdString(),
                                      [&](std::uint64_t done, std::uint64_t total) {
                                        if (!progress || progress(done, total)) return true;
                                        stopped = true;
                                        return false;
                                      });
  if (!survey.ok()) {
    if (!stopped) info.problem = QString::fromStdString(survey.message());
    return info;
  }
  // A folder in which nothing is mail (no message, no mail folder) is no source, though the
  // merge would take it as an empty store: more likely the wrong folder was chosen.
  if (survey->folders.empty()) {
    info.problem = QStringLiteral("It holds no mail, contacts or calendars.");
    if (!survey->skipped.empty())
      info.problem += QLatin1Char(' ') + QString::fromStdString(survey->skipped.front());
    return info;
  }
  // The store a staged source becomes is named after its file or folder.
  const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
  info.store_name = name.isEmpty() ? QStringLiteral("Mail") : name;
  info.size = static_cast<std::int64_t>(survey->bytes);
  info.items = static_cast<std::int64_t>(survey->items);
  for (const sources::SourceSurvey::Folder& folder : survey->folders) {
    QStringList names;
    for (const std::string& name : folder.path) names << QString::fromStdString(name);
    info.folders.push_back({names.join(QLatin1Char('/')), static_cast<std::int64_t>(folder.items)});
  }
  info.readable = true;
  return info;
}

void RememberSourcePassword(const std::u16string& path, const std::u16string& password) {
  std::lock_guard lock(passwords_mutex);
  Passwords()[path] = password;
}

// Answers a copy made under the lock, so a later forget or overwrite cannot disturb the caller.
std::optional<std::u16string> RememberedSourcePassword(const std::u16string& path) {
  std::lock_guard lock(passwords_mutex);
  const auto found = Passwords().find(path);
  if (found == Passwords().end()) return std::nullopt;
  return found->second;
}

void ForgetSourcePassword(const std::u16string& path) {
  std::lock_guard lock(passwords_mutex);
  const auto found = Passwords().find(path);
  if (found == Passwords().end()) return;
  // Overwritten before it is let go, so the freed memory does not keep it.
  std::fill(found->second.begin(), found->second.end(), u'\0');
  Passwords().erase(found);
}

// Three wrong answers bring two short warnings and then one naming the file; declining ends it at
// once with no warning. Only an answer that fits is remembered.
std::optional<std::u16string> AskSourcePassword(
    QWidget* owner, const std::u16string& path,
    const std::function<bool(const std::u16string&)>& fits) {
  const QString shown = QString::fromStdU16String(path);
  for (int attempt = 1; attempt <= kPasswordTries; ++attempt) {
    const std::optional<QString> answer = kit::Dialogs().AskPassword(owner, shown);
    if (!answer) return std::nullopt;
    const std::u16string candidate = answer->toStdU16String();
    if (fits(candidate)) {
      RememberSourcePassword(path, candidate);
      return candidate;
    }
    kit::Dialogs().Warn(owner, attempt < kPasswordTries
                                   ? QStringLiteral("Wrong password")
                                   : QStringLiteral("Wrong password\n\n%1\n\nThe file was not "
                                                    "added.")
                                         .arg(shown));
  }
  return std::nullopt;
}

std::optional<std::u16string> SourceCheckPrompt(
    const std::u16string& path, const std::function<bool(const std::u16string&)>& fits) {
  // Tried on whichever thread calls; a remembered password that no longer fits stays stored here,
  // and a right answer to the prompt replaces it.
  if (auto known = RememberedSourcePassword(path); known && fits(*known)) return known;
  // Dialogs may be shown only on the application's own thread, so elsewhere the answer is nothing.
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return std::nullopt;
  return AskSourcePassword(CheckOwner().data(), path, fits);
}

void SetSourceCheckOwner(QWidget* owner) { CheckOwner() = owner; }

}  // namespace zorvane::wizard
