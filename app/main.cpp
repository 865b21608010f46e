// The desktop program: the merge wizard.
#include <QApplication>

#include "app/zorvane_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  zorvane::CZorvaneApp app;
  if (!app.InitInstance()) return 0;
  return QApplication::exec();
}
