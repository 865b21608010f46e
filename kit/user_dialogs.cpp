#include "kit/user_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace zorvane::kit {
namespace {

UserDialogs* installed = nullptr;

QString Caption() {
  const QString name = QGuiApplication::applicationDisplayName();
  return name.isEmpty() ? QStringLiteral("Zorvane") : name;
}

}  // namespace

QString SourceFileFilter() { return QStringLiteral("*.PST (*.[pP][sS][tT])"); }

void SystemDialogs::Inform(QWidget* owner, const QString& text) {
  QMessageBox::information(owner, Caption(), text, QMessageBox::Ok);
}

bool SystemDialogs::Confirm(QWidget* owner, const QString& text) {
  return QMessageBox::question(owner, QStringLiteral("Confirmation"), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QStringList SystemDialogs::ChooseSourceFiles(QWidget* owner) {
  return QFileDialog::getOpenFileNames(owner, QString(), QString(), SourceFileFilter());
}

std::optional<QString> SystemDialogs::ChooseFolder(QWidget* owner, const QString& title) {
  const QString folder = QFileDialog::getExistingDirectory(owner, title);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> SystemDialogs::AskPassword(QWidget* owner, const QString& file) {
  bool ok = false;
  const QString password = QInputDialog::getText(
      owner, QStringLiteral("Password"),
      QStringLiteral("The PST file is protected by a password:\n%1\n\nPassword:").arg(file),
      QLineEdit::Password, QString(), &ok);
  if (!ok) return std::nullopt;
  return password;
}

UserDialogs& Dialogs() {
  static SystemDialogs system;
  return installed ? *installed : system;
}

void InstallDialogs(UserDialogs* dialogs) { installed = dialogs; }

}  // namespace zorvane::kit
