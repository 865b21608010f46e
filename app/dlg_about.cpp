/*
 * Builds a fixed-size modal box entirely in its constructor and then leaves it unchanged. Two
 * small lambdas place the centred text rows and the link buttons in dialog units, and the build
 * constants then supply their texts and targets. Painting runs in layers: the base class draws
 * first, then two black rules are added.
 */
#include "app/dlg_about.h"

#include <QPainter>
#include <QPushButton>

#include "app/build_settings.h"
#include "res/pictures.h"
#include "res/resource_ids.h"

namespace zorvane::app {

CDlgAbout::CDlgAbout(QWidget* parent) : kit::KitDialog(Style::kPopup, parent) {
  setObjectName(QStringLiteral("dialog%1").arg(res::kIddAbout));
  // setWindowFlags replaces the whole flag set, so flags set earlier by the base are lost unless
  // listed here. The fixed-size hint matters only on Windows; setFixedSize below holds the size
  // elsewhere.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  const kit::DialogUnits& du = units();
  setFixedSize(du.X(285), du.Y(210));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("button1"));
  ok->setDefault(true);
  ok->setGeometry(du.Rect(117, 189, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("button2"));
  cancel->setGeometry(du.Rect(228, 189, 50, 14));
  // An explicit hide() keeps the button hidden when the dialog is shown, because Qt then shows
  // only children that were not hidden by hand.
  cancel->hide();

  // The row starts 2 pixels above its unit position and is 4 pixels taller than base_y(), which
  // splits the spare height evenly above and below.
  auto label = [this, &du](int id, int y) {
    auto* text = new QLabel(QStringLiteral("Static"), this);
    text->setObjectName(QStringLiteral("static%1").arg(id));
    text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    text->setGeometry(du.X(7), du.Y(y) - 2, du.X(271), du.base_y() + 4);
    return text;
  };
  product_ = label(res::kIdcAboutProduct, 57);
  version_ = label(res::kIdcAboutVersion, 72);
  notice_ = label(res::kIdcAboutNotice, 88);

  auto link = [this, &du](int id, const QString& text, int y) {
    auto* button = new kit::LinkButton(this);
    button->setObjectName(QStringLiteral("link%1").arg(id));
    button->setText(text);
    button->setGeometry(du.Rect(76, y, 132, 14));
    return button;
  };
  company_ = link(res::kIdcAboutCompany, QStringLiteral("Company"), 118);
  support_ = link(res::kIdcAboutSupport, QStringLiteral("Support"), 136);
  sales_ = link(res::kIdcAboutSales, QStringLiteral("Sales"), 154);

  const QString product = QString::fromLatin1(build::kProductName);
  setWindowTitle(QStringLiteral("About ") + product);
  const QString company = QString::fromUtf8(build::kCompanyUrl);
  const QString support = QString::fromUtf8(build::kSupportEmail);
  const QString sales = QString::fromUtf8(build::kSalesEmail);
  company_->SetLink(company, company);
  support_->SetLink(support, support, QStringLiteral("mailto:"));
  sales_->SetLink(sales, sales, QStringLiteral("mailto:"));
  product_->setText(product);
  QFont bold = product_->font();
  bold.setBold(true);
  // pixelSize() is -1 for a font sized in points, so such a font gets 14 pixels; a font of 13
  // pixels becomes 16.
  bold.setPixelSize(bold.pixelSize() > 0 ? bold.pixelSize() + 3 : 14);
  product_->setFont(bold);
  version_->setText(QString::fromLatin1(build::kVersionText));
  notice_->setText(QString::fromUtf8(build::kNotice));
  SetBackgroundImage(res::Picture(res::kIdbAboutBackground), kTile);
}

// The base must paint first, or its background would cover the lines, and its painter must be
// finished before another opens on this widget. With a height of 400 the lines lie at y 210 and
// 350.
void CDlgAbout::paintEvent(QPaintEvent* event) {
  kit::KitDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::black);
  const int w = width();
  const int h = height();
  painter.drawLine(0, h / 2 + 10, w, h / 2 + 10);
  painter.drawLine(0, h - 50, w, h - 50);
}

}  // namespace zorvane::app
