// CDlgAbout: the About box: product name, version and notice over the About picture, with
// links to the company's web site and its support and sales addresses.
// Run modally by the application's About command; user-interface thread only.
#pragma once

#include <QLabel>

#include "kit/kit_dialog.h"
#include "kit/link_button.h"

namespace zorvane::app {

class CDlgAbout : public kit::KitDialog {
  Q_OBJECT

 public:
  explicit CDlgAbout(QWidget* parent);

  QLabel* product_label() const { return product_; }
  QLabel* version_label() const { return version_; }
  QLabel* notice_label() const { return notice_; }
  kit::LinkButton* company_link() const { return company_; }
  kit::LinkButton* support_link() const { return support_; }
  kit::LinkButton* sales_link() const { return sales_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* product_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* notice_ = nullptr;
  kit::LinkButton* company_ = nullptr;
  kit::LinkButton* support_ = nullptr;
  kit::LinkButton* sales_ = nullptr;
};

}  // namespace zorvane::app
