/*
 * Provides the shared dialog base. The style given at construction decides the window flags and
 * later steers the key handling, the setters store the background and request a repaint, and
 * paintEvent draws from that stored state.
 */
#include "kit/kit_dialog.h"

#include <QKeyEvent>
#include <QPainter>

namespace zorvane::kit {

KitDialog::KitDialog(Style style, QWidget* parent)
    : QDialog(parent, style == Style::kChild ? Qt::Widget : Qt::Dialog),
      style_(style),
      units_(DialogFont()) {
  // QDialog turns a plain widget flag into a top-level dialog; a child panel must stay a child.
  if (style == Style::kChild) setWindowFlags(Qt::Widget);
  // This has to be the font `units_` was measured with, or positions converted through units()
  // would not match the text.
  setFont(DialogFont());
  // The dialog paints its whole background itself; controls on top stay transparent.
  setAutoFillBackground(false);
  setAttribute(Qt::WA_StyledBackground, false);
}

void KitDialog::SetBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void KitDialog::SetBackgroundImage(const QPixmap& picture, PicturePlacement placement) {
  picture_ = picture;
  placement_ = placement;
  update();
}

void KitDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  if (picture_.isNull()) return;
  const QSize size = picture_.size();
  switch (placement_) {
    case kTile:
      painter.drawTiledPixmap(rect(), picture_);
      break;
    case kTopLeft:
      painter.drawPixmap(0, 0, picture_);
      break;
    // The right and bottom corners are found by subtracting the picture's size: a 120 pixel wide
    // picture in a 400 pixel wide dialog starts at x 280.
    case kTopRight:
      painter.drawPixmap(width() - size.width(), 0, picture_);
      break;
    case kBottomLeft:
      painter.drawPixmap(0, height() - size.height(), picture_);
      break;
    case kBottomRight:
      painter.drawPixmap(width() - size.width(), height() - size.height(), picture_);
      break;
  }
}

}  // namespace zorvane::kit

namespace zorvane::kit {

// A child skips QDialog's handler, which would reject on Escape and click a default button on
// Enter; QWidget's ignores the key, so it travels on to the parent.
void KitDialog::keyPressEvent(QKeyEvent* event) {
  if (style_ == Style::kChild)
    QWidget::keyPressEvent(event);
  else
    QDialog::keyPressEvent(event);
}

QPushButton* KitDialog::AddPushButton(int id, const QString& text, QRect place) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QStringLiteral("button%1").arg(id));
  button->setAutoDefault(false);
  button->setGeometry(place);
  return button;
}

}  // namespace zorvane::kit
