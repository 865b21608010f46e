/*
 * Turns the sheet's page messages into calls of the virtual hooks and hands each hook's answer
 * back as the message result; other events go to the base dialog.
 */
#include "wizard/wizard_page.h"

#include "kit/window_message.h"
#include "wizard/program_messages.h"

namespace zorvane::wizard {

WizardPage::WizardPage(int template_id, CKXMainSheet* owner, QWidget* parent)
    : kit::CDlgCustum(template_id, parent), owner_(owner) {}

bool WizardPage::event(QEvent* event) {
  // A call through a pointer to a virtual member still reaches the derived page's override.
  int (WizardPage::*hook)() = nullptr;
  if (kit::IsMessage(event, UWM_PAGE_SHOWN)) hook = &WizardPage::OnPageShown;
  if (kit::IsMessage(event, UWM_PAGE_BACK)) hook = &WizardPage::OnPageBack;
  if (kit::IsMessage(event, UWM_PAGE_VALIDATE)) hook = &WizardPage::OnPageValidate;
  if (hook == nullptr) return kit::CDlgCustum::event(event);
  static_cast<kit::WindowMessage*>(event)->set_result((this->*hook)());
  return true;
}

}  // namespace zorvane::wizard
