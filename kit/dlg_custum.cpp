#include "kit/dlg_custum.h"

#include <QPainter>
#include <QPalette>

namespace zorvane::kit {

CDlgCustum::CDlgCustum(int template_id, QWidget* parent)
    : kit::KitDialog(Style::kChild, parent), template_id_(template_id) {
  SetBackgroundColor(Qt::white);
  // Edits (and the grid) read white with black text; everything else paints on the page's
  // own background, which a transparent Window role lets through.
  QPalette colours = palette();
  colours.setColor(QPalette::Base, edit_background_);
  colours.setColor(QPalette::Text, Qt::black);
  colours.setColor(QPalette::WindowText, Qt::black);
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
}

void CDlgCustum::paintEvent(QPaintEvent* event) {
  kit::KitDialog::paintEvent(event);
  QPainter painter(this);
  const QRect band(0, kBandTop, width(), kBandBottom - kBandTop);
  painter.fillRect(band, ProgramBlue());
  painter.setPen(Qt::black);
  painter.drawRect(band.adjusted(0, 0, -1, -1));
}

}  // namespace zorvane::kit
