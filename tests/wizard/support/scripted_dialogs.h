// A UserDialogs answerer for the window tests: records every message and question and answers
// from a script. Installed for the life of the object.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "kit/user_dialogs.h"

namespace zorvane::testing {

class ScriptedDialogs : public kit::UserDialogs {
 public:
  ScriptedDialogs() { kit::InstallDialogs(this); }
  ~ScriptedDialogs() override { kit::InstallDialogs(nullptr); }

  QStringList informed;
  QStringList asked;
  std::deque<bool> confirm_answers;  // used first to last; then `confirm_default`
  bool confirm_default = true;
  QStringList files;
  std::optional<QString> folder;
  QStringList folder_titles;
  std::optional<QString> password;
  std::deque<std::optional<QString>> password_answers;  // used first to last; then `password`
  QStringList password_files;
  std::optional<QString> existing_pst;
  std::optional<QString> save_file;
  QString save_filter;
  std::optional<QString> source_folder;
  QWidget* last_owner = nullptr;

  void Inform(QWidget* owner, const QString& text) override {
    last_owner = owner;
    informed << text;
  }
  bool Confirm(QWidget* owner, const QString& text) override {
    last_owner = owner;
    asked << text;
    if (confirm_answers.empty()) return confirm_default;
    const bool answer = confirm_answers.front();
    confirm_answers.pop_front();
    return answer;
  }
  QStringList ChooseSourceFiles(QWidget*) override { return files; }
  std::optional<QString> ChooseFolder(QWidget*, const QString& title) override {
    folder_titles << title;
    return folder;
  }
  std::optional<QString> AskPassword(QWidget* owner, const QString& file) override {
    last_owner = owner;
    password_files << file;
    if (!password_answers.empty()) {
      const std::optional<QString> answer = password_answers.front();
      password_answers.pop_front();
      return answer;
    }
    return password;
  }
  std::optional<QString> ChooseSourceFolder(QWidget*) override { return source_folder; }
  std::optional<QString> ChooseExistingPst(QWidget*) override { return existing_pst; }
  std::optional<QString> ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&,
                                        QString* chosen_filter) override {
    if (chosen_filter && !save_filter.isEmpty()) *chosen_filter = save_filter;
    return save_file;
  }
};

// Runs the event loop until `done` holds or `ms` pass; true when it holds.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace zorvane::testing
