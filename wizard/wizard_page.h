// WizardPage: the base of the three wizard pages.
//
// The sheet talks to its current page with three window messages: 1315 (the page was shown),
// 1316 (the user goes back) and 1317 (the user goes on). This base answers them by calling the
// hooks below, so a page states only what differs. A page without an owner sheet refuses to be
// shown and to be left forwards. User-interface thread only.
#pragma once

#include "kit/dlg_custum.h"

namespace zorvane::wizard {

class CKXMainSheet;

class WizardPage : public kit::CDlgCustum {
  Q_OBJECT

 public:
  WizardPage(int template_id, CKXMainSheet* owner, QWidget* parent);

 protected:
  // Each hook answers 0 when the sheet may go on, 1 when the page must stay.
  virtual int OnPageShown() { return owner_ != nullptr ? 0 : 1; }
  virtual int OnPageBack() { return 0; }
  virtual int OnPageValidate() { return owner_ != nullptr ? 0 : 1; }

  bool event(QEvent* event) override;

  CKXMainSheet* owner_;
};

}  // namespace zorvane::wizard
