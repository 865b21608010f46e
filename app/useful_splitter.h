// CUsefulSplitterWnd: the main window's client area, split once into the steps panel and the
// wizard. Once locked, the bar between the panes cannot be dragged and shows no split cursor.
// User-interface thread only.
#pragma once

#include <QSplitter>

namespace zorvane::app {

class CUsefulSplitterWnd : public QSplitter {
  Q_OBJECT

 public:
  explicit CUsefulSplitterWnd(QWidget* parent = nullptr);

  void SetLocked(bool locked);
  bool locked() const { return lock_ != 0; }

 protected:
  QSplitterHandle* createHandle() override;

 private:
  int lock_ = 0;
};

}  // namespace zorvane::app
