// CDlgOptionsPage: the second wizard page. The user picks the merge mode, the folder of the new
// PST file, its file name and its store's display name; a successful Next copies them into the
// page's MergeOptions record, which the status page hands to the merge.
// User-interface thread only.
#pragma once

#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "engine/merge_options.h"
#include "kit/static_header.h"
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
  // The page's answer to message 1317: 0 after copying valid input into the record, else 1.
  int OnValidate();

  QRadioButton* mode_button(int mode) const;
  QLineEdit* target_folder_edit() const { return target_folder_; }
  QLineEdit* pst_name_edit() const { return pst_name_; }
  QLineEdit* store_name_edit() const { return store_name_; }
  QPushButton* browse_button() const { return browse_; }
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
  bool initialized_ = false;
};

}  // namespace zorvane::wizard
