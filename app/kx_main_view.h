// CKXMainView: the right pane of the main window. It holds the wizard sheet and keeps it
// filling the pane; the sheet's window is made only when the frame asks (CreateSheet).
// User-interface thread only.
#pragma once

#include <QWidget>

#include "wizard/kx_main_sheet.h"

namespace zorvane::app {

class CKXMainView : public QWidget {
  Q_OBJECT

 public:
  explicit CKXMainView(QWidget* parent = nullptr);

  void CreateSheet();
  bool sheet_created() const { return sheet_created_; }
  wizard::CKXMainSheet& sheet() { return sheet_; }
  const wizard::CKXMainSheet& sheet() const { return sheet_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool sheet_created_ = false;
  wizard::CKXMainSheet sheet_;
};

}  // namespace zorvane::app
