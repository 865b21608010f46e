// The questions the program puts to its user: message boxes, file and folder choosers and the
// password prompt, behind one replaceable interface. The system's file dialogs start in the
// folder last used.
//
// Windows never call QMessageBox or QFileDialog themselves; they go through Dialogs(), which is
// the system's dialogs unless something else is installed. Tests install an answerer to drive
// the program through a real event loop without anyone at the keyboard. Install and call on the
// user-interface thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace zorvane::kit {

class UserDialogs {
 public:
  virtual ~UserDialogs() = default;

  // A message box with an OK button, captioned with the application's name.
  virtual void Inform(QWidget* owner, const QString& text) = 0;
  // A Yes/No message box captioned "Confirmation"; true for Yes.
  virtual bool Confirm(QWidget* owner, const QString& text) = 0;
  // The file-open dialog for source PST files, several at once; full paths, empty if cancelled.
  virtual QStringList ChooseSourceFiles(QWidget* owner) = 0;
  // The folder browser with a title; nothing when cancelled.
  virtual std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) = 0;
  // The password of a protected PST file; nothing when the user declines.
  virtual std::optional<QString> AskPassword(QWidget* owner, const QString& file) = 0;

  // The questions below answer "nothing" unless a dialog set gives them a face.
  // A message box with a warning icon: something did not work. Inform's box unless overridden.
  virtual void Warn(QWidget* owner, const QString& text) { Inform(owner, text); }
  // A folder to take as a source (a Maildir, a folder of messages); nothing when cancelled.
  virtual std::optional<QString> ChooseSourceFolder(QWidget* owner) {
    (void)owner;
    return std::nullopt;
  }
  // An existing PST file to add to; nothing when cancelled.
  virtual std::optional<QString> ChooseExistingPst(QWidget* owner) {
    (void)owner;
    return std::nullopt;
  }
  // Where to save a file, offered `suggested` and `filters` (";;"-separated); the chosen path
  // and the filter chosen. Nothing when cancelled.
  virtual std::optional<QString> ChooseSaveFile(QWidget* owner, const QString& title,
                                                const QString& suggested, const QString& filters,
                                                QString* chosen_filter) {
    (void)owner, (void)title, (void)suggested, (void)filters, (void)chosen_filter;
    return std::nullopt;
  }
};

// The system's own dialogs.
class SystemDialogs : public UserDialogs {
 public:
  void Inform(QWidget* owner, const QString& text) override;
  bool Confirm(QWidget* owner, const QString& text) override;
  QStringList ChooseSourceFiles(QWidget* owner) override;
  std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) override;
  std::optional<QString> AskPassword(QWidget* owner, const QString& file) override;
  void Warn(QWidget* owner, const QString& text) override;
  std::optional<QString> ChooseSourceFolder(QWidget* owner) override;
  std::optional<QString> ChooseExistingPst(QWidget* owner) override;
  std::optional<QString> ChooseSaveFile(QWidget* owner, const QString& title,
                                        const QString& suggested, const QString& filters,
                                        QString* chosen_filter) override;
};

// The dialogs in use. Installing nullptr restores the system's; the caller keeps ownership.
UserDialogs& Dialogs();
void InstallDialogs(UserDialogs* dialogs);

// The filters of the source file dialog (";;"-separated): the mail files, contacts and
// calendars the merge takes, in any letter case, then every file.
QString SourceFileFilter();

// The folder the file dialogs start in: the last one a file or folder was chosen in (kept in
// the program's settings), else the home folder. RememberFolder records the folder of `path`
// (or `path` itself when it is a folder).
QString LastFolder();
void RememberFolder(const QString& path);

}  // namespace zorvane::kit
