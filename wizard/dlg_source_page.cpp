/*
 * Keeps the list of merge sources in a grid, with what was learned about each one in a map keyed
 * by the path as listed. Files picked, folders picked and items dropped all go through AddPaths,
 * which skips those already listed and passes the rest to AddFile for checking. Mail sources are
 * surveyed on a worker thread behind a progress dialog, the others are inspected directly, and
 * only a readable source gets a row. Rows, map entries and remembered passwords must go together,
 * which is why removal runs through Forget. The order of the rows is the order handed to the
 * merge.
 */
#include "wizard/dlg_source_page.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMimeData>
#include <QProgressDialog>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>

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
  // Empty when the file does not exist. Otherwise symbolic links are resolved, so a link and its
  // target count as one file.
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
  add_folder_ = AddPushButton(res::kIdcAddFolder, QStringLiteral("Add F&older..."),
                              units().Rect(193, 62, 58, 14));
  move_up_ =
      AddPushButton(res::kIdcMoveUp, QStringLiteral("Move &Up"), units().Rect(259, 80, 50, 14));
  move_down_ =
      AddPushButton(res::kIdcMoveDown, QStringLiteral("Move &Down"), units().Rect(259, 98, 50, 14));
  // The text decides the least width; resizeEvent reads it back for the two move buttons.
  for (QPushButton* button : {add_, remove_, remove_all_, add_folder_, move_up_, move_down_})
    button->setMinimumWidth(button->sizeHint().width());
  connect(add_folder_, &QPushButton::clicked, this, &CDlgSourcePage::OnAddFolder);
  connect(move_up_, &QPushButton::clicked, this, &CDlgSourcePage::OnMoveUp);
  connect(move_down_, &QPushButton::clicked, this, &CDlgSourcePage::OnMoveDown);
  // Without this the page gets no drag or drop events.
  setAcceptDrops(true);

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
  grid_->InsertColumn(kColumnKind, QStringLiteral("Kind"), 120);
  grid_->InsertColumn(kColumnStore, QStringLiteral("Store Name"), 100);
  grid_->InsertColumn(kColumnItems, QStringLiteral("Items"), 60);
  connect(grid_, &QTableWidget::itemSelectionChanged, this, &CDlgSourcePage::UpdateButtons);
  // Tab follows the page: the buttons above the list, the list, then the buttons beside it.
  setTabOrder(add_folder_, grid_);
  setTabOrder(grid_, move_up_);
  setTabOrder(move_up_, move_down_);

  UpdateButtons();
  // resizeEvent uses the buttons, the grid and the header, so it may do its layout only once all
  // of them exist.
  initialized_ = true;
}

void CDlgSourcePage::resizeEvent(QResizeEvent* event) {
  WizardPage::resizeEvent(event);
  if (!initialized_) return;
  const int cx = event->size().width();
  const int cy = event->size().height();
  const QRect add = add_->geometry();
  const int y = add.y() + add.height() + 20;
  // Move Up and Move Down stand beside the list, at its right.
  const int side = std::max(move_up_->minimumWidth(), move_down_->minimumWidth());
  // The Add button's x serves as the margin on the left, between list and buttons, and on the
  // right. With a page 700 wide, a margin of 12 and buttons of 80 the list gets 584, the buttons
  // start at 608 and end at 688.
  const int grid_width = std::max(40, cx - 2 * add.x() - side - add.x());
  grid_->setGeometry(add.x(), y, grid_width, std::max(40, cy - y - 20));
  const int x = add.x() + grid_width + add.x();
  move_up_->setGeometry(x, y, side, add.height());
  move_down_->setGeometry(x, y + add.height() + 6, side, add.height());
  // The path takes what the other columns leave, so that all of them show.
  int others = 0;
  for (int column = 1; column < grid_->columnCount(); ++column)
    others += grid_->columnWidth(column);
  // Takes off both frame edges and 4 pixels to spare. A grid 584 wide with 360 in the other
  // columns and a frame of 1 leaves 218; below 160 the path column stops shrinking.
  grid_->setColumnWidth(kColumnPath,
                        std::max(160, grid_->width() - others - 2 * grid_->frameWidth() - 4));
  header_->setGeometry(header_->x(), header_->y(), cx - 10 - header_->x(), header_->height());
}

// Replaces what `list` held, and gives the paths in row order.
void CDlgSourcePage::GetSourceFiles(std::vector<std::u16string>& list) const {
  list.clear();
  for (int row = 0; row < grid_->rowCount(); ++row) {
    const QString path = grid_->Text(row, 0);
    if (!path.isEmpty()) list.push_back(path.toStdU16String());
  }
}

bool CDlgSourcePage::IsListed(const QString& path) const {
  // Both sides are resolved at the time of the call, so two spellings of one file match although
  // the grid keeps the path as it was added.
  const QString candidate = FileIdentity(path);
  for (int row = 0; row < grid_->rowCount(); ++row)
    if (FileIdentity(grid_->Text(row, 0)) == candidate) return true;
  return false;
}

// Answers true only when a row was added. A failure is shown to the user here, while a cancelled
// survey returns false without a message.
bool CDlgSourcePage::AddFile(const QString& path) {
  std::int64_t size = 0;
  // A plain file is opened first, for its size and for the system's own error text if that fails.
  // A folder skips this and takes its size from the survey.
  if (!QFileInfo(path).isDir()) {
    CFileLarge file;
    if (!file.Open(path)) {
      kit::Dialogs().Warn(this, QStringLiteral("%1\n\n%2").arg(file.GetErrorText(), path));
      return false;
    }
    size = file.GetSize();
    file.Close();
  }
  SourceInfo info;
  if (IsMailSource(path)) {
    bool cancelled = false;
    info = SurveyOffThread(path, &cancelled);
    if (cancelled) return false;
  } else {
    // The owner is set just for the length of the inspection, so no pointer to this page is left
    // behind.
    SetSourceCheckOwner(this);
    info = InspectSource(path);
    SetSourceCheckOwner(nullptr);
  }
  if (!info.readable) {
    // A password remembered for this path must not outlast the refused source.
    ForgetSourcePassword(path.toStdU16String());
    kit::Dialogs().Warn(this, QStringLiteral("%1\n\nThis is not a source the merge can read: "
                                             "%2\n\nIt was not added to the list.")
                                  .arg(path, info.problem));
    return false;
  }
  if (QFileInfo(path).isDir()) size = info.size;
  // With sorting on, the table could move the new row while its cells are being filled; off, it
  // stays where it was appended.
  grid_->setSortingEnabled(false);
  grid_->AppendRow({path, FileSizeText(size), info.kind, info.store_name,
                    QLocale().toString(static_cast<qlonglong>(info.items))});
  // Moved only after the row has taken its texts from `info`. The key is the same spelling as in
  // the grid's first column, which Info and Forget rely on.
  infos_[path] = std::move(info);
  UpdateButtons();
  return true;
}

SourceInfo CDlgSourcePage::SurveyOffThread(const QString& path, bool* cancelled) {
  // The survey reads an mbox through: it runs on a thread of its own while this one keeps the
  // window alive, showing what has been read with a Cancel button. The page takes no other
  // input meanwhile (the dialog is modal to the window), so no second check starts.
  struct Shared {
    std::atomic<std::uint64_t> done{0}, total{0};
    std::atomic<bool> cancel{false};
  } shared;
  SourceInfo info;
  // The worker refers to `shared` and `info` on this function's stack, so the function must not
  // return before the thread has ended. `info` needs no lock, as it is read only after wait().
  QThread* worker = QThread::create([&shared, &info, path] {
    info = SurveyMailSource(path, [&shared](std::uint64_t done, std::uint64_t total) {
      shared.done.store(done);
      shared.total.store(total);
      // A false answer asks the survey to stop, so a cancel takes effect at its next progress
      // report.
      return !shared.cancel.load();
    });
  });
  QProgressDialog busy(QStringLiteral("Reading %1...").arg(QFileInfo(path).fileName()),
                       QStringLiteral("Cancel"), 0, 0, this);
  busy.setObjectName(QStringLiteral("sourceCheckProgress"));
  busy.setWindowTitle(QStringLiteral("Adding a source"));
  busy.setWindowModality(Qt::WindowModal);
  // A survey that is over quickly never shows the dialog.
  busy.setMinimumDuration(300);
  // Otherwise the dialog would reset or hide itself on reaching its maximum while the survey still
  // runs.
  busy.setAutoReset(false);
  busy.setAutoClose(false);
  connect(&busy, &QProgressDialog::canceled, this, [&shared] { shared.cancel.store(true); });
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, this, [&busy, &shared] {
    if (busy.wasCanceled()) shared.cancel.store(true);
    const std::uint64_t total = shared.total.load();
    if (total == 0) return;  // busy without a measure
    // The dialog starts with the range 0 to 0, which shows as busy; a known total turns it into a
    // scale of thousandths.
    busy.setMaximum(1000);
    // 300 of 1200 bytes gives 250. The cap of 999 keeps the bar short of full until the survey has
    // really ended.
    busy.setValue(
        static_cast<int>(std::min<std::uint64_t>(999, shared.done.load() * 1000 / total)));
  });
  ticker.start(100);
  QEventLoop loop;
  // Connected before the start so the signal cannot be missed. It comes from the worker and is
  // queued to this thread, so it ends the loop even when the survey finishes before exec() is
  // entered.
  connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  busy.setValue(0);  // starts the dialog's clock
  worker->start();
  loop.exec();
  // The finished signal comes shortly before the thread is really over, and a QThread must not be
  // deleted while it runs.
  worker->wait();
  delete worker;
  ticker.stop();
  // Read before the dialog goes: closing it counts as cancelling it.
  *cancelled = shared.cancel.load() || busy.wasCanceled();
  // close() emits canceled again, so the page's connection is cut first.
  busy.disconnect(this);
  busy.close();
  return info;
}

void CDlgSourcePage::AddPaths(const QStringList& paths) {
  for (const QString& path : paths) {
    // Checked one path at a time, after the earlier ones have their rows, so a file named twice in
    // one batch is added once. A refused path does not hold up the rest.
    if (path.isEmpty() || IsListed(path)) continue;
    AddFile(path);
  }
}

const SourceInfo* CDlgSourcePage::Info(const QString& path) const {
  // Looks up the exact spelling the source was added with, not its resolved identity. The pointer
  // leads into the map and is good only until that source is forgotten.
  const auto found = infos_.find(path);
  return found == infos_.end() ? nullptr : &found->second;
}

void CDlgSourcePage::OnAdd() { AddPaths(kit::Dialogs().ChooseSourceFiles(this)); }

void CDlgSourcePage::OnAddFolder() {
  if (const std::optional<QString> folder = kit::Dialogs().ChooseSourceFolder(this))
    AddPaths({*folder});
}

void CDlgSourcePage::dragEnterEvent(QDragEnterEvent* event) {
  // A drop arrives only if the drag was accepted here; whether the links are local files is sorted
  // out in dropEvent.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDlgSourcePage::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  // Nothing local among the links: the drop is left unaccepted.
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  AddPaths(paths);
}

// Swaps the two rows cell by cell, and does nothing when either row is out of range.
void CDlgSourcePage::MoveRow(int from, int to) {
  if (from < 0 || to < 0 || from >= grid_->rowCount() || to >= grid_->rowCount()) return;
  // A sorted list has no order of its own to change: the list's order becomes the merge order.
  grid_->setSortingEnabled(false);
  // Section -1 takes the sort arrow away, since the rows no longer follow a column.
  grid_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  for (int column = 0; column < grid_->columnCount(); ++column) {
    // The table owns its items, so each must be taken out before it can be set in another cell.
    QTableWidgetItem* moving = grid_->takeItem(from, column);
    grid_->setItem(from, column, grid_->takeItem(to, column));
    grid_->setItem(to, column, moving);
  }
  // The selection follows the moved row, so pressing the button again moves the same source on.
  grid_->selectRow(to);
  UpdateButtons();
}

void CDlgSourcePage::OnMoveUp() {
  const int row = grid_->LastSelectedRow();
  // Also covers -1, when nothing is selected.
  if (row > 0) MoveRow(row, row - 1);
}

void CDlgSourcePage::OnMoveDown() {
  const int row = grid_->LastSelectedRow();
  if (row >= 0 && row + 1 < grid_->rowCount()) MoveRow(row, row + 1);
}

void CDlgSourcePage::Forget(const QString& path) {
  // A source added again later is checked afresh, with no password left from before.
  ForgetSourcePassword(path.toStdU16String());
  infos_.erase(path);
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
  Forget(path);
  // Only the row goes; the file itself is not touched.
  grid_->removeRow(row);
  UpdateButtons();
}

void CDlgSourcePage::OnRemoveAll() {
  if (grid_->rowCount() == 0) return;
  if (!kit::Dialogs().Confirm(this,
                              QStringLiteral("Are you sure you want to remove all PST files?")))
    return;
  // The paths are read from the rows, so this must come before the rows are cleared.
  for (int row = 0; row < grid_->rowCount(); ++row) Forget(grid_->Text(row, 0));
  grid_->setRowCount(0);
  UpdateButtons();
}

int CDlgSourcePage::OnValidate() {
  if (!owner_) return 1;
  // Answers 0 to let the wizard go on and 1 to keep it here.
  if (grid_->rowCount() >= 2) return 0;
  kit::Dialogs().Inform(this, QStringLiteral("Please add at least two PST files"));
  return 1;
}

void CDlgSourcePage::UpdateButtons() {
  const bool any = grid_->rowCount() > 0;
  remove_->setEnabled(any);
  remove_all_->setEnabled(any);
  // Without a selected row both move buttons are off. Of three rows, the first can only go down
  // and the last only up.
  const int row = any ? grid_->LastSelectedRow() : -1;
  move_up_->setEnabled(row > 0);
  move_down_->setEnabled(row >= 0 && row + 1 < grid_->rowCount());
}

}  // namespace zorvane::wizard
