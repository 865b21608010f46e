#include "app/kx_main_view.h"

#include <QEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace zorvane::app {

CKXMainView::CKXMainView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mainView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("mainViewScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  canvas_ = new QWidget;
  canvas_->setMinimumSize(kSheetMinWidth, kSheetMinHeight);
  canvas_->installEventFilter(this);
  scroll_->setWidget(canvas_);
  layout->addWidget(scroll_);
}

CKXMainView::~CKXMainView() {
  // The sheet is a member: it must not be deleted again as the canvas's child.
  canvas_->removeEventFilter(this);
  sheet_.setParent(nullptr);
}

void CKXMainView::CreateSheet() {
  if (sheet_created_) return;
  sheet_.Create(canvas_);
  // The pages keep their template places: the page area (the sheet less its bands) must hold
  // the tallest template, 250 dialog units.
  constexpr int kTallestPage = 250;
  constexpr int kSheetBands = 90;
  canvas_->setMinimumSize(kSheetMinWidth,
                          std::max(kSheetMinHeight, sheet_.units().Y(kTallestPage) + kSheetBands));
  sheet_.show();
  sheet_.setGeometry(0, 0, canvas_->width(), canvas_->height());
  sheet_created_ = true;
}

bool CKXMainView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == canvas_ && event->type() == QEvent::Resize && sheet_created_)
    sheet_.setGeometry(0, 0, canvas_->width(), canvas_->height());
  return QWidget::eventFilter(watched, event);
}

}  // namespace zorvane::app
