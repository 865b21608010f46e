/*
 * Paints the step list by hand and positions the banner child when the panel is resized. A new
 * step number is only stored; the highlight changes at the next paint, which InvalidatePanel()
 * requests. Step 0, the initial value, matches no row, so every row is black.
 */
#include "app/kx_left_view.h"

#include <QPainter>
#include <QResizeEvent>

#include "app/dlg_baner.h"
#include "kit/dlg_custum.h"

namespace zorvane::app {

CKXLeftView::CKXLeftView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("leftView"));
  banner_ = new CDlgBaner(this);
  banner_->show();
  banner_->setGeometry(0, 0, width(), height());
  created_ = true;
}

QString CKXLeftView::StepText(int step) {
  switch (step) {
    case 1:
      return QStringLiteral("Multiple PST Files Selection");
    case 2:
      return QStringLiteral("Merge Options");
    case 3:
      return QStringLiteral("Merge Status");
    default:
      return {};
  }
}

// Rows are 50 pixels apart: step 1 gives y 75 to 99, step 2 gives 125 to 149. QRect built from two
// points includes both corners, hence the -1 terms. In a client 255 wide, x runs from 4 to 225.
QRect CKXLeftView::StepTextRect(int step, const QRect& client) {
  const int y = kRowHeight + 50 * step;
  return QRect(QPoint(client.left() + 4, y),
               QPoint(client.right() + 1 - kRowHeight - 4 - 1, y + kRowHeight - 1));
}

void CKXLeftView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int cx = event->size().width();
  const int cy = event->size().height();
  // created_ keeps this from using the banner before the constructor has finished with it. At a
  // height of 350 or less the banner stays where it was.
  if (created_ && cy > 350) banner_->setGeometry(5, cy - 90, cx, cy - 10);
}

void CKXLeftView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect client = rect();
  const QColor window = palette().color(QPalette::Base);
  painter.fillRect(
      QRect(QPoint(client.left(), client.top()), QPoint(client.right(), kRowHeight - 1)),
      kit::ProgramBlue());
  painter.fillRect(QRect(QPoint(client.left(), kRowHeight), client.bottomRight()), window);

  const QFontMetrics metrics(font());
  auto draw = [&](const QRect& box, const QString& text, const QColor& colour) {
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, box.width()));
  };
  const QRect title(QPoint(client.left() + 4, client.top()),
                    QPoint(client.right() + 1 + client.top() - kRowHeight - 4 - 1, kRowHeight - 1));
  draw(title, QStringLiteral("Zorvane Steps"), Qt::white);
  for (int step = 1; step <= 3; ++step) {
    const QRect row = StepTextRect(step, client);
    // This clears everything below the row, so the rows must be drawn from the top down; in
    // reverse order each fill would wipe out the rows already drawn.
    painter.fillRect(QRect(QPoint(client.left(), row.bottom() + 1), client.bottomRight()), window);
    draw(row, StepText(step), step == current_step_ ? kit::ProgramBlue() : QColor(Qt::black));
  }
}

}  // namespace zorvane::app
