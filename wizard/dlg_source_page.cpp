#include "wizard/dlg_source_page.h"

#include <QFileInfo>
#include <QResizeEvent>
#include <algorithm>

#include "kit/user_dialogs.h"
#include "kit/window_message.h"
#include "res/pictures.h"
#include "res/resource_ids.h"
#include "wizard/file_large.h"
#include "wizard/program_messages.h"

namespace zorvane::wizard {
namespace {

// One spelling per file: the canonical path when the file exists, else the cleaned absolute
// path. File names on this system are case-sensitive, so letter case is kept.
QString FileIdentity(const QString& path) {
  const QFileInfo info(path.trimmed());
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

}  // namespace

CDlgSourcePage::CDlgSourcePage(CKXMainSheet* owner, QWidget* parent)
    : WizardPage(res::kIddSourcePage, owner, parent) {
  setObjectName(QStringLiteral("page%1").arg(res::kIddSourcePage));
  resize(units().X(316), units().Y(249));

  add_ = AddPushButton(res::kIdcAdd, QStringLiteral("Add"), units().Rect(7, 62, 50, 14));
  remove_ = AddPushButton(res::kIdcRemove, QStringLiteral("Remove"), units().Rect(69, 62, 50, 14));
  remove_all_ = AddPushButton(res::kIdcRemoveAll, QStringLiteral("Remove All"),
                              units().Rect(131, 62, 50, 14));
  connect(add_, &QPushButton::clicked, this, &CDlgSourcePage::OnAdd);
  connect(remove_, &QPushButton::clicked, this, &CDlgSourcePage::OnRemove);
  connect(remove_all_, &QPushButton::clicked, this, &CDlgSourcePage::OnRemoveAll);

  header_ = new kit::CStaticHeader(this);
  header_->setObjectName(QStringLiteral("header%1").arg(res::kIdcHeader));
  header_->setGeometry(units().Rect(81, 3, 228, 30));

  SetBackgroundImage(res::Picture(res::kIdbSourcePage), kTopLeft);
  // The header may use all the room above the band, so the instruction is never cut off.
  header_->setGeometry(header_->x(), header_->y(), header_->width(),
                       std::max(header_->height(), kBandTop - 4 - header_->y()));
  header_->SetHeaderFont();
  header_->SetText(QStringLiteral(
      "Please select two or more PST file using Add button and then click \"Next\" button to "
      "continue."));

  grid_ = new kit::ReadOnlyGrid(this);
  grid_->setObjectName(QStringLiteral("grid1"));
  grid_->setGeometry(QRect(QPoint(7, 70), QPoint(width() - 14, height() - 80)));
  grid_->InsertColumn(0, QStringLiteral("PST Name"), (width() - 14) - 100);
  grid_->InsertColumn(1, QStringLiteral("PST File Size"), 80);

  UpdateButtons();
  initialized_ = true;
}

void CDlgSourcePage::resizeEvent(QResizeEvent* event) {
  WizardPage::resizeEvent(event);
  if (!initialized_) return;
  const int cx = event->size().width();
  const int cy = event->size().height();
  const QRect add = add_->geometry();
  const int y = add.y() + add.height() + 20;
  grid_->setGeometry(add.x(), y, cx - 2 * add.x(), cy - y - 20);
  header_->setGeometry(header_->x(), header_->y(), cx - 10 - header_->x(), header_->height());
}

void CDlgSourcePage::GetSourceFiles(std::vector<std::u16string>& list) const {
  list.clear();
  for (int row = 0; row < grid_->rowCount(); ++row) {
    const QString path = grid_->Text(row, 0);
    if (!path.isEmpty()) list.push_back(path.toStdU16String());
  }
}

bool CDlgSourcePage::IsListed(const QString& path) const {
  const QString candidate = FileIdentity(path);
  for (int row = 0; row < grid_->rowCount(); ++row)
    if (FileIdentity(grid_->Text(row, 0)) == candidate) return true;
  return false;
}

bool CDlgSourcePage::AddFile(const QString& path) {
  CFileLarge file;
  if (!file.Open(path)) {
    kit::Dialogs().Inform(this, QStringLiteral("%1\n\n%2").arg(file.GetErrorText(), path));
    return false;
  }
  const std::int64_t size = file.GetSize();
  file.Close();
  grid_->AppendRow({path, FileSizeText(size)});
  UpdateButtons();
  return true;
}

void CDlgSourcePage::OnAdd() {
  const QStringList chosen = kit::Dialogs().ChooseSourceFiles(this);
  for (const QString& path : chosen) {
    if (path.isEmpty() || IsListed(path)) continue;
    AddFile(path);
  }
}

void CDlgSourcePage::OnRemove() {
  const int row = grid_->rowCount() > 0 ? grid_->LastSelectedRow() : -1;
  if (row < 0) {
    kit::Dialogs().Inform(this, QStringLiteral("Please select at least one PST file"));
    return;
  }
  const QString path = grid_->Text(row, 0);
  if (path.isEmpty()) return;
  QString question = QStringLiteral("Are you sure you want to remove \"<<>>\" PST file?");
  question.replace(QStringLiteral("<<>>"), path);
  if (!kit::Dialogs().Confirm(this, question)) return;
  grid_->removeRow(row);
  UpdateButtons();
}

void CDlgSourcePage::OnRemoveAll() {
  if (grid_->rowCount() == 0) return;
  if (!kit::Dialogs().Confirm(this,
                              QStringLiteral("Are you sure you want to remove all PST files?")))
    return;
  grid_->setRowCount(0);
  UpdateButtons();
}

int CDlgSourcePage::OnValidate() {
  if (!owner_) return 1;
  if (grid_->rowCount() >= 2) return 0;
  kit::Dialogs().Inform(this, QStringLiteral("Please add at least two PST files"));
  return 1;
}

void CDlgSourcePage::UpdateButtons() {
  const bool any = grid_->rowCount() > 0;
  remove_->setEnabled(any);
  remove_all_->setEnabled(any);
}

}  // namespace zorvane::wizard
