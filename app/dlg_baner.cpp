/*
 * Configures the banner panel entirely through its base class; the size set here is only a start,
 * as the left view replaces it.
 */
#include "app/dlg_baner.h"

#include "res/pictures.h"
#include "res/resource_ids.h"

namespace zorvane::app {

CDlgBaner::CDlgBaner(QWidget* parent) : kit::KitDialog(Style::kChild, parent) {
  setObjectName(QStringLiteral("banner%1").arg(res::kIddBanner));
  resize(units().X(316), units().Y(98));
  SetBackgroundColor(Qt::white);
  SetBackgroundImage(res::Picture(res::kIdbLogoBanner), kTopLeft);
}

}  // namespace zorvane::app
