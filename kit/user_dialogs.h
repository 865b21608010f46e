// The questions the program puts to its user: message boxes, file and folder choosers and the
// password prompt, behind one replaceable interface.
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
};

// The system's own dialogs.
class SystemDialogs : public UserDialogs {
 public:
  void Inform(QWidget* owner, const QString& text) override;
  bool Confirm(QWidget* owner, const QString& text) override;
  QStringList ChooseSourceFiles(QWidget* owner) override;
  std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) override;
  std::optional<QString> AskPassword(QWidget* owner, const QString& file) override;
};

// The dialogs in use. Installing nullptr restores the system's; the caller keeps ownership.
UserDialogs& Dialogs();
void InstallDialogs(UserDialogs* dialogs);

// The filter of the source file dialog: PST files in any letter case.
QString SourceFileFilter();

}  // namespace zorvane::kit
