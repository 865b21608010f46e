// CDlgBaner: the maker's logo banner near the bottom of the steps panel: a white panel with the
// logo picture in its top-left corner. User-interface thread only.
#pragma once

#include "kit/kit_dialog.h"

namespace zorvane::app {

class CDlgBaner : public kit::KitDialog {
  Q_OBJECT

 public:
  explicit CDlgBaner(QWidget* parent);
};

}  // namespace zorvane::app
