// The desktop program: the merge wizard.
#include <QApplication>

#include "app/zorvane_app.h"
#include "rdo/register.h"
#include "wizard/dlg_status_page.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  zorvane::rdo::RegisterStoreLibrary();
  // A protected source asks its password in a dialog owned by the status page.
  zorvane::rdo::SetPasswordPrompt(zorvane::wizard::CDlgStatusPage::kOwnerWindow,
                                  &zorvane::wizard::CDlgStatusPage::AskPasswordOfRunningPage);
  zorvane::app::CZorvaneApp app;
  if (!app.InitInstance()) return 0;
  return QApplication::exec();
}
