/*
 * Provides a horizontal splitter whose bar can be frozen. The splitter creates its own handles,
 * and each keeps a pointer back to it and asks locked() on every mouse and paint event. The lock
 * is therefore held in one place, and SetLocked() has only the cursor and a repaint left to push
 * to the bars.
 */
#include "app/useful_splitter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>

namespace zorvane::app {
namespace {

class LockableHandle : public QSplitterHandle {
 public:
  LockableHandle(Qt::Orientation orientation, CUsefulSplitterWnd* parent)
      : QSplitterHandle(orientation, parent), owner_(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Accepting the event without calling the base class stops the drag and keeps the event from
    // passing to the parent widget.
    if (owner_->locked()) return event->accept();
    QSplitterHandle::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (owner_->locked()) return event->accept();
    QSplitterHandle::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (owner_->locked()) return event->accept();
    QSplitterHandle::mouseReleaseEvent(event);
  }
  // A bar that cannot be dragged shows no grip, only a plain divider.
  void paintEvent(QPaintEvent* event) override {
    if (!owner_->locked()) return QSplitterHandle::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(width() - 1, 0, width() - 1, height());
  }

 private:
  CUsefulSplitterWnd* owner_;
};

}  // namespace

CUsefulSplitterWnd::CUsefulSplitterWnd(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setChildrenCollapsible(false);
  setHandleWidth(4);
}

// QSplitter calls this when a pane is inserted and owns the result.
QSplitterHandle* CUsefulSplitterWnd::createHandle() {
  return new LockableHandle(orientation(), this);
}

// The cursor changes only on bars that exist now, so add the panes before locking.
void CUsefulSplitterWnd::SetLocked(bool locked) {
  lock_ = locked ? 1 : 0;
  for (int index = 0; index < count(); ++index) {
    if (QSplitterHandle* bar = handle(index)) {
      if (locked)
        bar->setCursor(Qt::ArrowCursor);
      else
        bar->unsetCursor();
      bar->update();
    }
  }
}

}  // namespace zorvane::app
