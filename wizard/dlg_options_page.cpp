/*
 * Lays out the options page, keeps the advanced choices beside its own fields, and turns both into
 * the options record for a merge. The record is built in two ways: CurrentOptions makes an
 * unchecked copy for the Advanced dialog, while OnValidate checks the input first and then writes
 * the page's own record. Both fill in the page's fields and then let the advanced choices apply
 * themselves on top. SetAdvanced is where new choices enter, so the stored choices, the password
 * and the summary line change together.
 */
#include "wizard/dlg_options_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QResizeEvent>
#include <algorithm>

#include "kit/user_dialogs.h"
#include "kit/window_message.h"
#include "res/pictures.h"
#include "res/resource_ids.h"
#include "wizard/advanced_dialog.h"
#include "wizard/dlg_source_page.h"
#include "wizard/kx_main_sheet.h"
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
  // The button ids count up from 0 in the order of the array, and the checked id is what goes into
  // the record's Mode, so reordering the radios changes what each one means.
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
  // The record still has its default mode here. It must be one of the ids given above, because
  // button() answers null for an unknown id.
  modes_->button(options_.Mode)->setChecked(true);

  advanced_button_ = new QPushButton(QStringLiteral("&Advanced..."), this);
  advanced_button_->setObjectName(QStringLiteral("button%1").arg(res::kIdcAdvanced));
  // Keeps Enter from pressing this button when the page stands in a dialog.
  advanced_button_->setAutoDefault(false);
  advanced_button_->setGeometry(du.Rect(286, 74, 58, 14));
  advanced_button_->setMinimumWidth(advanced_button_->sizeHint().width());
  connect(advanced_button_, &QPushButton::clicked, this, &CDlgOptionsPage::OnAdvanced);
  choices_ = new QLabel(this);
  choices_->setObjectName(QStringLiteral("static%1").arg(res::kIdcChoices));
  choices_->setTextFormat(Qt::PlainText);
  choices_->setGeometry(du.X(100), du.Y(106) - 2, du.X(246), du.base_y() + 4);
  advanced_ = AdvancedChoices::Load();

  target_folder_ = new QLineEdit(this);
  target_folder_->setObjectName(QStringLiteral("edit%1").arg(res::kIdcTargetFolder));
  target_folder_->setReadOnly(true);
  // Set through Browse only: Tab goes past it (a click still selects its text to copy).
  target_folder_->setFocusPolicy(Qt::ClickFocus);
  target_folder_->setGeometry(du.Rect(27, 149, 250, 14));
  browse_ = new QPushButton(QStringLiteral("B&rowse..."), this);
  browse_->setObjectName(QStringLiteral("button%1").arg(res::kIdcBrowse));
  browse_->setAutoDefault(false);
  browse_->setGeometry(du.Rect(286, 149, 50, 14));
  connect(browse_, &QPushButton::clicked, this, &CDlgOptionsPage::OnBrowse);

  // Alt with the underlined letter of a label puts the cursor in its field.
  auto label = [this](const QString& text, QRect place, QWidget* field) {
    auto* static_text = new QLabel(text, this);
    // The buddy is what makes the ampersand in the label's text work as a shortcut to the field.
    static_text->setBuddy(field);
    static_text->setGeometry(place.x(), place.y(),
                             std::max(place.width(), static_text->sizeHint().width()),
                             place.height());
  };
  pst_name_ = new QLineEdit(this);
  pst_name_->setObjectName(QStringLiteral("edit%1").arg(res::kIdcPstName));
  pst_name_->setGeometry(du.Rect(74, 194, 96, 14));
  store_name_ = new QLineEdit(this);
  store_name_->setObjectName(QStringLiteral("edit%1").arg(res::kIdcStoreName));
  store_name_->setGeometry(du.Rect(231, 193, 96, 14));
  label(QStringLiteral("&PST Name"), du.Rect(27, 196, 33, 8), pst_name_);
  label(QStringLiteral("Store Na&me"), du.Rect(183, 196, 38, 8), store_name_);
  // Tab goes through the controls as they stand on the page, top to bottom, left to right.
  QWidget* order[] = {mode_button(0), mode_button(1), mode_button(2), advanced_button_,
                      browse_,        pst_name_,      store_name_};
  // Each call links one pair, so the pairs must be set in order to form a single chain.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  SetBackgroundImage(res::Picture(res::kIdbOptionsPage), kTopLeft);
  // The header may use all the room above the band, so the instruction is never cut off.
  header_->setGeometry(header_->x(), header_->y(), header_->width(),
                       std::max(header_->height(), kBandTop - 4 - header_->y()));
  header_->SetHeaderFont();
  header_->SetText(QStringLiteral(
      "Please select VAV iradi option and target folder using browse button and then click "
      "\"Next\" button to continue."));
  // The label exists by now, so this shows the summary of the loaded choices. No password is
  // loaded with them, hence the empty one.
  SetAdvanced(advanced_, {});
  // From here on resizeEvent may use the header; an earlier resize event only reaches the base
  // class.
  initialized_ = true;
}

void CDlgOptionsPage::SetAdvanced(const AdvancedChoices& choices, const std::u16string& password) {
  advanced_ = choices;
  // Overwrites the old password's characters before the string is replaced. Without protection the
  // new one is dropped, so password_ is empty whenever protect is off.
  std::fill(password_.begin(), password_.end(), u'\0');
  password_ = choices.protect ? password : std::u16string();
  const QString line = QStringLiteral("Advanced: ") + advanced_.Summary();
  choices_->setToolTip(line);
  // The line is cut with an ellipsis to the label's width, taken as at least 40 pixels; the
  // tooltip keeps the full text.
  choices_->setText(
      choices_->fontMetrics().elidedText(line, Qt::ElideRight, std::max(40, choices_->width())));
}

engine::MergeOptions CDlgOptionsPage::CurrentOptions() const {
  engine::MergeOptions options;
  options.TargetFolder = target_folder_->text().toStdU16String();
  options.PstName = pst_name_->text().toStdU16String();
  options.StoreName = store_name_->text().toStdU16String();
  // checkedId() is -1 when no button is checked; that becomes mode 0.
  options.Mode = std::max(0, modes_->checkedId());
  advanced_.ApplyTo(options, password_);
  return options;
}

void CDlgOptionsPage::OnAdvanced() {
  std::vector<SourceTree> trees;
  if (owner_ && owner_->source_page()) {
    std::vector<std::u16string> paths;
    owner_->source_page()->GetSourceFiles(paths);
    for (const std::u16string& path : paths) {
      SourceTree tree;
      tree.path = QString::fromStdU16String(path);
      // A source with no stored check result still goes into the list, with an empty folder tree.
      if (const SourceInfo* info = owner_->source_page()->Info(tree.path))
        tree.folders = info->folders;
      trees.push_back(std::move(tree));
    }
  }
  AdvancedDialog dialog(advanced_, std::move(trees), CurrentOptions(), this);
  // The dialog works on what it was given, so leaving it without OK changes neither the choices
  // nor what is saved.
  if (dialog.exec() != QDialog::Accepted) return;
  SetAdvanced(dialog.Choices(), dialog.Password());
  // Must follow SetAdvanced, which puts the new choices into advanced_.
  advanced_.Save();
}

QRadioButton* CDlgOptionsPage::mode_button(int mode) const {
  // Null for a mode that has no button.
  return qobject_cast<QRadioButton*>(modes_->button(mode));
}

void CDlgOptionsPage::resizeEvent(QResizeEvent* event) {
  WizardPage::resizeEvent(event);
  if (!initialized_) return;
  // Keeps the header's right edge 10 pixels inside the page: at x 130 in a page 600 wide it gets
  // 460.
  header_->setGeometry(header_->x(), header_->y(), event->size().width() - 10 - header_->x(),
                       header_->height());
}

void CDlgOptionsPage::OnBrowse() {
  const std::optional<QString> folder =
      kit::Dialogs().ChooseFolder(this, QStringLiteral("Select The Target Folder"));
  // A cancelled dialog or an empty answer leaves the folder as it was.
  if (!folder || folder->isEmpty()) return;
  target_folder_->setText(*folder);
}

// Stops at the first problem and shows only that one. The record is written after the last check,
// so a refused Next leaves the values of the last good one in place.
int CDlgOptionsPage::OnValidate() {
  const QString target = target_folder_->text();
  const QString pst_name = pst_name_->text();
  const QString store_name = store_name_->text();
  const int mode = std::max(0, modes_->checkedId());
  if (!owner_) return 1;
  // Adding to an existing file needs no new file's folder and names.
  const bool into = !advanced_.into_path.isEmpty();
  if (into) {
    // The path may come from an earlier run's saved choices, and the file may have changed since
    // it was chosen, so it is checked again on each Next.
    if (const QString problem = AdvancedDialog::IntoProblem(advanced_.into_path, {});
        !problem.isEmpty()) {
      kit::Dialogs().Warn(this, problem);
      return 1;
    }
  } else if (target.isEmpty()) {
    kit::Dialogs().Inform(this, QStringLiteral("Please select target folder"));
    return 1;
  }
  if (!into && pst_name.isEmpty()) {
    kit::Dialogs().Inform(this, QStringLiteral("Please enter PST file name"));
    return 1;
  }
  if (!into && store_name.isEmpty()) {
    kit::Dialogs().Inform(this, QStringLiteral("Please enter PST store name"));
    return 1;
  }
  options_.TargetFolder = target.toStdU16String();
  options_.PstName = pst_name.toStdU16String();
  options_.StoreName = store_name.toStdU16String();
  // The record outlives a single Next, so a password from an earlier pass is cleared before the
  // current choices are applied.
  options_.Password.clear();
  options_.Mode = mode;
  // Comes last, so that the advanced choices are applied to a record that already holds the page's
  // fields.
  advanced_.ApplyTo(options_, password_);
  return 0;
}

}  // namespace zorvane::wizard
