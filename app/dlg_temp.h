// CDlgTemp: the dialog the main frame runs once at start-up. It ends itself with Cancel while
// it initializes, so nothing is ever shown; the frame stays active. User-interface thread only.
#pragma once

#include <QDialog>

namespace zorvane::app {

class CDlgTemp : public QDialog {
  Q_OBJECT

 public:
  explicit CDlgTemp(QWidget* parent);
  int exec() override;
};

}  // namespace zorvane::app
