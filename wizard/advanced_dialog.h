// The Advanced dialog of the options page, and its preview.
//
// AdvancedDialog edits AdvancedChoices: skip duplicates, a size limit per file, a date window,
// kinds of item, folders to leave out (ticked in the sources' folder trees), an existing PST file
// to add to (refused at once when it cannot be added to) and a password for the new file. Its
// Preview runs the merge as a dry run and shows, per source and folder, what would be copied.
//
// PreviewDialog owns a merge job of its own; the job's worker hands each display call to the
// user-interface thread without waiting, and closing the dialog stops the run and waits for it.
// Everything else is user-interface thread only.
#pragma once

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "engine/merge_display.h"
#include "engine/merge_job.h"
#include "engine/merge_options.h"
#include "wizard/advanced_choices.h"
#include "wizard/source_check.h"

namespace zorvane::wizard {

// A source as the dialog sees it: its path and its folder tree (empty when not known).
struct SourceTree {
  QString path;
  std::vector<SourceFolder> folders;
};

class AdvancedDialog : public QDialog {
  Q_OBJECT

 public:
  // `base` holds what the options page has (mode, target): the preview runs with it.
  AdvancedDialog(const AdvancedChoices& choices, std::vector<SourceTree> sources,
                 engine::MergeOptions base, QWidget* parent);

  // The choices as the dialog's controls hold them.
  AdvancedChoices Choices() const;
  // The password typed for the new file (empty unless protection is chosen).
  std::u16string Password() const;

  // Checks the controls; shows what is wrong and answers false when something is.
  bool Check();
  // Chooses the PST file to add to (through the user dialogs); refuses one that cannot be.
  void OnChooseInto();
  // Runs the preview with the choices as they stand.
  void OnPreview();

  QCheckBox* skip_duplicates() const { return skip_duplicates_; }
  QCheckBox* limit_size() const { return limit_size_; }
  QSpinBox* max_size() const { return max_size_; }
  QCheckBox* use_after() const { return use_after_; }
  QDateEdit* after() const { return after_; }
  QCheckBox* use_before() const { return use_before_; }
  QDateEdit* before() const { return before_; }
  QCheckBox* kind(int index) const { return kinds_[index]; }
  QTreeWidget* folders() const { return folders_; }
  QCheckBox* use_into() const { return use_into_; }
  QLineEdit* into() const { return into_; }
  QCheckBox* protect() const { return protect_; }
  QLineEdit* password() const { return password_; }
  QLineEdit* confirm() const { return confirm_; }
  QPushButton* preview_button() const { return preview_; }

  // Why `path` cannot be added to by this merge; empty when it can.
  static QString IntoProblem(const QString& path, const std::vector<SourceTree>& sources);

  void accept() override;

 private:
  void FillFolders(const QStringList& excluded);
  void UpdateStates();

  std::vector<SourceTree> sources_;
  engine::MergeOptions base_;
  QCheckBox* skip_duplicates_ = nullptr;
  QCheckBox* limit_size_ = nullptr;
  QSpinBox* max_size_ = nullptr;
  QCheckBox* use_after_ = nullptr;
  QDateEdit* after_ = nullptr;
  QCheckBox* use_before_ = nullptr;
  QDateEdit* before_ = nullptr;
  QCheckBox* kinds_[6] = {};
  QTreeWidget* folders_ = nullptr;
  QCheckBox* use_into_ = nullptr;
  QLineEdit* into_ = nullptr;
  QPushButton* choose_into_ = nullptr;
  QCheckBox* protect_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* confirm_ = nullptr;
  QPushButton* preview_ = nullptr;
};

class PreviewDialog : public QDialog, public engine::MergeDisplay {
  Q_OBJECT

 public:
  // Starts a dry run of `sources` with `options` (DryRun is set here).
  PreviewDialog(std::vector<std::u16string> sources, engine::MergeOptions options, QWidget* parent);
  ~PreviewDialog() override;

  bool finished() const { return finished_; }
  QTreeWidget* table() const { return table_; }
  QLabel* status() const { return status_; }

  // MergeDisplay: on the worker; handed on to the user-interface thread.
  void SetSourceLabel(const std::u16string& text) override;
  void SetFolderLabel(const std::u16string& text) override;
  void SetItemCountLabel(const std::u16string&) override {}
  void SetSourcesBar(std::int32_t) override {}
  void SetFolderBar(std::int32_t) override {}
  void AppendLog(std::u16string text, std::uint32_t colour) override;

 protected:
  void reject() override;

 private:
  void OnLine(const QString& line, std::uint32_t colour);
  void OnDone();

  engine::MergeOptions options_;
  QTreeWidget* table_ = nullptr;
  QLabel* status_ = nullptr;
  QTreeWidgetItem* source_row_ = nullptr;
  QTreeWidgetItem* folder_row_ = nullptr;
  bool finished_ = false;
  engine::MergeJob job_{*this};
};

}  // namespace zorvane::wizard
