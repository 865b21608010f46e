#include "wizard/dlg_options_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QResizeEvent>
#include <algorithm>

#include "kit/user_dialogs.h"
#include "kit/window_message.h"
#include "res/pictures.h"
#include "res/resource_ids.h"
#include "wizard/program_messages.h"

namespace zorvane::wizard {

CDlgOptionsPage::CDlgOptionsPage(CKXMainSheet* owner, QWidget* parent)
    : WizardPage(res::kIddOptionsPage, owner, parent) {
  setObjectName(QStringLiteral("page%1").arg(res::kIddOptionsPage));
  resize(units().X(358), units().Y(242));
  const kit::DialogUnits& du = units();

  header_ = new kit::CStaticHeader(this);
  header_->setObjectName(QStringLiteral("header%1").arg(res::kIdcHeader));
  header_->setGeometry(du.Rect(81, 7, 269, 30));

  // Group boxes come first so the controls inside them paint on top.
  auto group = [this, &du](const QString& title, QRect place) {
    auto* box = new QGroupBox(title, this);
    box->setGeometry(place);
    box->lower();
    return box;
  };
  group(QStringLiteral("Marge Options"), du.Rect(7, 62, 344, 63));
  group(QStringLiteral("Targe Folder"), du.Rect(7, 133, 344, 39));
  group(QStringLiteral("PST Options"), du.Rect(7, 178, 344, 57));

  modes_ = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
    QRect place;
  } radios[] = {
      {res::kIdcJoin, "Join", du.Rect(27, 76, 29, 10)},
      {res::kIdcMerge, "Merge", du.Rect(27, 91, 36, 10)},
      {res::kIdcMergeContacts, "Merge Contacts", du.Rect(27, 106, 67, 10)},
  };
  int mode = 0;
  for (const auto& radio : radios) {
    auto* button = new QRadioButton(QString::fromLatin1(radio.text), this);
    button->setObjectName(QStringLiteral("radio%1").arg(radio.id));
    // The template's widths fit the original font; let the text decide the width here.
    button->setGeometry(radio.place.x(), radio.place.y(),
                        std::max(radio.place.width(), button->sizeHint().width()),
                        radio.place.height());
    modes_->addButton(button, mode++);
  }
  modes_->button(options_.Mode)->setChecked(true);

  target_folder_ = new QLineEdit(this);
  target_folder_->setObjectName(QStringLiteral("edit%1").arg(res::kIdcTargetFolder));
  target_folder_->setReadOnly(true);
  target_folder_->setGeometry(du.Rect(27, 149, 250, 14));
  browse_ = new QPushButton(QStringLiteral("Browse..."), this);
  browse_->setObjectName(QStringLiteral("button%1").arg(res::kIdcBrowse));
  browse_->setAutoDefault(false);
  browse_->setGeometry(du.Rect(286, 149, 50, 14));
  connect(browse_, &QPushButton::clicked, this, &CDlgOptionsPage::OnBrowse);

  auto label = [this](const QString& text, QRect place) {
    auto* static_text = new QLabel(text, this);
    static_text->setGeometry(place.x(), place.y(),
                             std::max(place.width(), static_text->sizeHint().width()),
                             place.height());
  };
  label(QStringLiteral("PST Name"), du.Rect(27, 196, 33, 8));
  label(QStringLiteral("Store Name"), du.Rect(183, 196, 38, 8));
  pst_name_ = new QLineEdit(this);
  pst_name_->setObjectName(QStringLiteral("edit%1").arg(res::kIdcPstName));
  pst_name_->setGeometry(du.Rect(74, 194, 96, 14));
  store_name_ = new QLineEdit(this);
  store_name_->setObjectName(QStringLiteral("edit%1").arg(res::kIdcStoreName));
  store_name_->setGeometry(du.Rect(231, 193, 96, 14));

  SetBackgroundImage(res::Picture(res::kIdbOptionsPage), kTopLeft);
  // The header may use all the room above the band, so the instruction is never cut off.
  header_->setGeometry(header_->x(), header_->y(), header_->width(),
                       std::max(header_->height(), kBandTop - 4 - header_->y()));
  header_->SetHeaderFont();
  header_->SetText(QStringLiteral(
      "Please select VAV iradi option and target folder using browse button and then click "
      "\"Next\" button to continue."));
  initialized_ = true;
}

QRadioButton* CDlgOptionsPage::mode_button(int mode) const {
  return qobject_cast<QRadioButton*>(modes_->button(mode));
}

void CDlgOptionsPage::resizeEvent(QResizeEvent* event) {
  WizardPage::resizeEvent(event);
  if (!initialized_) return;
  header_->setGeometry(header_->x(), header_->y(), event->size().width() - 10 - header_->x(),
                       header_->height());
}

void CDlgOptionsPage::OnBrowse() {
  const std::optional<QString> folder =
      kit::Dialogs().ChooseFolder(this, QStringLiteral("Select The Target Folder"));
  if (!folder || folder->isEmpty()) return;
  target_folder_->setText(*folder);
}

int CDlgOptionsPage::OnValidate() {
  const QString target = target_folder_->text();
  const QString pst_name = pst_name_->text();
  const QString store_name = store_name_->text();
  const int mode = std::max(0, modes_->checkedId());
  if (!owner_) return 1;
  if (target.isEmpty()) {
    kit::Dialogs().Inform(this, QStringLiteral("Please select target folder"));
    return 1;
  }
  if (pst_name.isEmpty()) {
    kit::Dialogs().Inform(this, QStringLiteral("Please enter PST file name"));
    return 1;
  }
  if (store_name.isEmpty()) {
    kit::Dialogs().Inform(this, QStringLiteral("Please enter PST store name"));
    return 1;
  }
  options_.TargetFolder = target.toStdU16String();
  options_.PstName = pst_name.toStdU16String();
  options_.StoreName = store_name.toStdU16String();
  options_.Password.clear();
  options_.Mode = mode;
  return 0;
}

}  // namespace zorvane::wizard
