// The desktop program: the merge wizard.
#include <QApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/main_frame.h"
#include "app/zorvane_app.h"
#include "rdo/register.h"
#include "wizard/dlg_status_page.h"
#include "wizard/source_check.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorvane [OPTION]... [FILE]...\n"
    "The desktop wizard of Zorvane: merges two or more Outlook PST files into one new PST file.\n"
    "The FILEs (PST files, or other mail sources the merge reads) are listed as sources at the\n"
    "start.\n"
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
  // A protected source asks its password when it is added, up to three times.
  zorvane::rdo::SetCheckedPasswordPrompt(zorvane::wizard::kSourceCheckOwnerWindow,
                                         &zorvane::wizard::SourceCheckPrompt);
  // What Qt left of the command line: the files to start with ("--" ends the options).
  QStringList sources;
  bool options_ended = false;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!options_ended && argument == QStringLiteral("--")) {
      options_ended = true;
      continue;
    }
    if (!options_ended && argument.startsWith(QLatin1Char('-'))) continue;
    sources << QDir::current().absoluteFilePath(argument);
  }
  zorvane::app::CZorvaneApp app;
  app.SetStartupSources(sources);
  if (!app.InitInstance()) return 0;
  return QApplication::exec();
}
