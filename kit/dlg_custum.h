// The white base dialog of the three wizard pages.
//
// Draws a blue band with a black outline across the page under the header area (y 80 to 85) and
// gives edit controls a white background with black text; labels, radio buttons and check boxes
// draw transparently on the page. Pages derive from it; user-interface thread only.
#pragma once

#include <QColor>

#include "kit/kit_dialog.h"

namespace zorvane::kit {

class CDlgCustum : public kit::KitDialog {
  Q_OBJECT

 public:
  // `template_id` names the page's control template; `parent` is the wizard sheet.
  CDlgCustum(int template_id, QWidget* parent);

  int template_id() const { return template_id_; }
  QColor edit_background() const { return edit_background_; }

  static constexpr int kBandTop = 80;
  static constexpr int kBandBottom = 85;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int template_id_;
  QColor edit_background_ = Qt::white;
};

// The program's blue, red 0, green 128, blue 192.
inline QColor ProgramBlue() { return QColor(0, 128, 192); }

}  // namespace zorvane::kit
