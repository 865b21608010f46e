// CKXMainView: the right pane of the main window. It holds the wizard sheet and keeps it
// filling the pane; the sheet's window is made only when the frame asks (CreateSheet). When the
// pane is smaller than the wizard's designed size (a small or high-scale screen), the sheet keeps
// that size and the pane scrolls; when it is larger, the sheet grows with it.
// User-interface thread only.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include "wizard/kx_main_sheet.h"

namespace zorvane::app {

class CKXMainView : public QWidget {
  Q_OBJECT

 public:
  explicit CKXMainView(QWidget* parent = nullptr);
  ~CKXMainView() override;

  void CreateSheet();
  bool sheet_created() const { return sheet_created_; }
  wizard::CKXMainSheet& sheet() { return sheet_; }
  const wizard::CKXMainSheet& sheet() const { return sheet_; }
  QScrollArea* scroll_area() const { return scroll_; }

  // The smallest size the sheet is given; below it the pane scrolls. Once the sheet exists, its
  // height is at least what the tallest page's template needs.
  static constexpr int kSheetMinWidth = 520;
  static constexpr int kSheetMinHeight = 420;
  QSize sheet_minimum() const { return canvas_->minimumSize(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool sheet_created_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* canvas_ = nullptr;
  wizard::CKXMainSheet sheet_;
};

}  // namespace zorvane::app
