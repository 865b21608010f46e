/*
 * Implements the system dialogs and the switch that lets another set replace them. Dialogs() picks
 * the installed set or the built-in one at each call, so a replacement takes effect from the next
 * question. The choosers share one remembered folder: each opens at LastFolder() and, only when
 * something was chosen, stores a new one through RememberFolder, so cancelling leaves it as it
 * was.
 */
#include "kit/user_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "kit/settings.h"

namespace zorvane::kit {
namespace {

// Not owned here: the object must stay alive until another InstallDialogs call replaces it.
UserDialogs* installed = nullptr;

QString Caption() {
  const QString name = QGuiApplication::applicationDisplayName();
  return name.isEmpty() ? QStringLiteral("Zorvane") : name;
}

QString LastFolderKey() { return QStringLiteral("Folders/Last"); }

}  // namespace

// The bracket pairs match either case on case-sensitive file systems, so both "a.pst" and "A.PST"
// are listed.
QString SourceFileFilter() {
  return QStringLiteral(
      "Mail files (*.[pP][sS][tT] *.[mM][sS][gG] *.[eE][mM][lL] *.[mM][bB][oO][xX]);;"
      "vCard and iCalendar files (*.[vV][cC][fF] *.[iI][cC][sS]);;"
      "All files (*)");
}

QString LastFolder() {
  const QString folder = ReadSetting(LastFolderKey()).toString();
  // The stored folder may have been deleted or unmounted since, so it is checked on every call.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  return QDir::homePath();
}

void RememberFolder(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  // A path that is not an existing folder yields its parent: "/mail/a.pst" stores "/mail", even if
  // the file has yet to be saved.
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  WriteSetting(LastFolderKey(), folder);
}

void SystemDialogs::Inform(QWidget* owner, const QString& text) {
  QMessageBox::information(owner, Caption(), text, QMessageBox::Ok);
}

void SystemDialogs::Warn(QWidget* owner, const QString& text) {
  QMessageBox::warning(owner, Caption(), text, QMessageBox::Ok);
}

bool SystemDialogs::Confirm(QWidget* owner, const QString& text) {
  // No is the default button, and any answer other than Yes counts as a refusal.
  return QMessageBox::question(owner, QStringLiteral("Confirmation"), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QStringList SystemDialogs::ChooseSourceFiles(QWidget* owner) {
  const QStringList files =
      QFileDialog::getOpenFileNames(owner, QString(), LastFolder(), SourceFileFilter());
  if (!files.isEmpty()) RememberFolder(files.front());
  return files;
}

std::optional<QString> SystemDialogs::ChooseSourceFolder(QWidget* owner) {
  const QString folder = QFileDialog::getExistingDirectory(
      owner, QStringLiteral("Select A Folder Of Messages"), LastFolder());
  if (folder.isEmpty()) return std::nullopt;
  // The parent is stored, unlike in ChooseFolder: after "/mail/inbox" the next chooser starts in
  // "/mail", where the neighbouring folders are.
  RememberFolder(QFileInfo(folder).absolutePath());
  return folder;
}

std::optional<QString> SystemDialogs::ChooseFolder(QWidget* owner, const QString& title) {
  const QString folder = QFileDialog::getExistingDirectory(owner, title, LastFolder());
  if (folder.isEmpty()) return std::nullopt;
  RememberFolder(folder);
  return folder;
}

std::optional<QString> SystemDialogs::ChooseExistingPst(QWidget* owner) {
  const QString file =
      QFileDialog::getOpenFileName(owner, QStringLiteral("Add To An Existing PST File"),
                                   LastFolder(), QStringLiteral("PST files (*.[pP][sS][tT])"));
  if (file.isEmpty()) return std::nullopt;
  RememberFolder(file);
  return file;
}

std::optional<QString> SystemDialogs::ChooseSaveFile(QWidget* owner, const QString& title,
                                                     const QString& suggested,
                                                     const QString& filters,
                                                     QString* chosen_filter) {
  // filePath returns an absolute `suggested` unchanged, so only a relative name lands in the last
  // folder.
  const QString start = QDir(LastFolder()).filePath(suggested);
  const QString file = QFileDialog::getSaveFileName(owner, title, start, filters, chosen_filter);
  if (file.isEmpty()) return std::nullopt;
  RememberFolder(file);
  return file;
}

std::optional<QString> SystemDialogs::AskPassword(QWidget* owner, const QString& file) {
  bool ok = false;
  const QString password = QInputDialog::getText(
      owner, QStringLiteral("Password"),
      QStringLiteral("The PST file is protected by a password:\n%1\n\nPassword:").arg(file),
      QLineEdit::Password, QString(), &ok);
  // `ok` separates declining from confirming an empty password, which is returned as an empty
  // string.
  if (!ok) return std::nullopt;
  return password;
}

UserDialogs& Dialogs() {
  static SystemDialogs system;
  return installed ? *installed : system;
}

void InstallDialogs(UserDialogs* dialogs) { installed = dialogs; }

}  // namespace zorvane::kit
