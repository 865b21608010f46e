// CDlgOptionsPage: the second wizard page. The user picks the merge mode, the folder of the new
// PST file, its file name and its store's display name; a successful Next copies them into the
// page's MergeOptions record, which the status page hands to the merge. Its Advanced dialog
// adds what the command-line merger offers beyond that; a line under the mode choice sums the
// advanced choices up, so no filter is forgotten, and they are remembered between runs (the
// password of a new protected file never is).
// User-interface thread only.
#pragma once

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "engine/merge_options.h"
#include "kit/static_header.h"
#include "wizard/advanced_choices.h"
#include "wizard/wizard_page.h"

namespace zorvane::wizard {

class CKXMainSheet;

class CDlgOptionsPage : public WizardPage {
  Q_OBJECT

 public:
  CDlgOptionsPage(CKXMainSheet* owner, QWidget* parent);

  // The record the merge reads; written only by a successful OnValidate.
  const engine::MergeOptions& merge_options() const { return options_; }

  void OnBrowse();
  // Opens the Advanced dialog; its OK takes the choices (and remembers them).
  void OnAdvanced();
  const AdvancedChoices& advanced() const { return advanced_; }
  // Takes `choices` (and the new file's password) as the dialog's OK does.
  void SetAdvanced(const AdvancedChoices& choices, const std::u16string& password);
  // The record as the controls stand now, unchecked (what a preview runs with).
  engine::MergeOptions CurrentOptions() const;
  // The page's answer to message 1317: 0 after copying valid input into the record, else 1.
  int OnValidate();

  QRadioButton* mode_button(int mode) const;
  QLineEdit* target_folder_edit() const { return target_folder_; }
  QLineEdit* pst_name_edit() const { return pst_name_; }
  QLineEdit* store_name_edit() const { return store_name_; }
  QPushButton* browse_button() const { return browse_; }
  QPushButton* advanced_button() const { return advanced_button_; }
  QLabel* choices_label() const { return choices_; }
  kit::CStaticHeader* header() const { return header_; }

 protected:
  int OnPageValidate() override { return OnValidate(); }
  void resizeEvent(QResizeEvent* event) override;

 private:
  engine::MergeOptions options_;
  kit::CStaticHeader* header_ = nullptr;
  QButtonGroup* modes_ = nullptr;
  QLineEdit* target_folder_ = nullptr;
  QLineEdit* pst_name_ = nullptr;
  QLineEdit* store_name_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* advanced_button_ = nullptr;
  QLabel* choices_ = nullptr;
  AdvancedChoices advanced_;
  std::u16string password_;  // of a new protected file; only in memory
  bool initialized_ = false;
};

}  // namespace zorvane::wizard
