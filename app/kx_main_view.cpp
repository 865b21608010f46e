#include "app/kx_main_view.h"

#include <QResizeEvent>

namespace zorvane::app {

CKXMainView::CKXMainView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mainView"));
}

void CKXMainView::CreateSheet() {
  if (sheet_created_) return;
  sheet_.Create(this);
  sheet_.show();
  sheet_.setGeometry(0, 0, width(), height());
  sheet_created_ = true;
}

void CKXMainView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (sheet_created_) sheet_.setGeometry(0, 0, event->size().width(), event->size().height());
}

}  // namespace zorvane::app
