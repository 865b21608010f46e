/*
 * Shrinks the header text to fit the label, refitting on each text change and resize once
 * SetHeaderFont has been called.
 */
#include "kit/static_header.h"

#include <QFontMetrics>
#include <algorithm>

#include "kit/dialog_units.h"

namespace zorvane::kit {

CStaticHeader::CStaticHeader(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextFormat(Qt::PlainText);
  setAutoFillBackground(false);
}

void CStaticHeader::SetHeaderFont() {
  header_font_ = true;
  FitText();
}

void CStaticHeader::SetText(const QString& text) {
  setText(text);
  FitText();
}

void CStaticHeader::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  FitText();
}

void CStaticHeader::FitText() {
  if (!header_font_) return;
  QFont font = kit::HeaderFont();
  const int smallest = 11;
  // Tries 17 pixels, then 16 and so on; if nothing fits, the text stays at 12. Starting from the
  // full size each time lets the text grow back when the label does.
  for (int size = font.pixelSize(); size > smallest; --size) {
    font.setPixelSize(size);
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width()), 10000),
                                                         Qt::TextWordWrap | Qt::AlignLeft, text());
    if (needed.height() <= height()) break;
  }
  setFont(font);
}

}  // namespace zorvane::kit
