/*
 * Builds a small OK and Cancel dialog whose exec() returns at once instead of running a modal
 * loop.
 */
#include "app/dlg_temp.h"

#include <QPushButton>

#include "kit/dialog_units.h"
#include "res/resource_ids.h"

namespace zorvane::app {

CDlgTemp::CDlgTemp(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dialog%1").arg(res::kIddTemp));
  setWindowTitle(QStringLiteral("Dialog"));
  const kit::DialogUnits units;
  resize(units.X(316), units.Y(183));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(units.Rect(205, 162, 50, 14));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setGeometry(units.Rect(259, 162, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Initialization ends the dialog before it is ever shown.
int CDlgTemp::exec() {
  // done() stores the code that result() reads back, so the caller gets Rejected without
  // QDialog::exec() and its nested event loop.
  done(QDialog::Rejected);
  return result();
}

}  // namespace zorvane::app
