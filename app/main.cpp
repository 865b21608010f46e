// The desktop program: the merge wizard.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/zorvane_app.h"
#include "rdo/register.h"
#include "wizard/dlg_status_page.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorvane [OPTION]...\n"
    "The desktop wizard of Zorvane: merges two or more Outlook PST files into one new PST file.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Qt's standard options (for example -platform or -style) are accepted as well.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window system is needed, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("zorvane " ZORVANE_VERSION_STRING);
      return 0;
    }
  }
  QApplication application(argc, argv);
  zorvane::rdo::RegisterStoreLibrary();
  // A protected source asks its password in a dialog owned by the status page.
  zorvane::rdo::SetPasswordPrompt(zorvane::wizard::CDlgStatusPage::kOwnerWindow,
                                  &zorvane::wizard::CDlgStatusPage::AskPasswordOfRunningPage);
  zorvane::app::CZorvaneApp app;
  if (!app.InitInstance()) return 0;
  return QApplication::exec();
}
