#include "wizard/dlg_status_page.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <mutex>

#include "kit/user_dialogs.h"
#include "kit/window_message.h"
#include "res/pictures.h"
#include "res/resource_ids.h"
#include "wizard/dlg_options_page.h"
#include "wizard/dlg_source_page.h"
#include "wizard/kx_main_sheet.h"
#include "wizard/program_messages.h"

namespace zorvane::wizard {
namespace {

// The page whose run is in progress, for the store library's password prompt. Set before the
// run starts and cleared only once its worker has ended, so the worker may use it unlocked.
std::mutex running_page_mutex;
CDlgStatusPage* running_page = nullptr;

void ClaimRunningPage(CDlgStatusPage* page) {
  std::lock_guard lock(running_page_mutex);
  running_page = page;
}

void ReleaseRunningPage(CDlgStatusPage* page) {
  std::lock_guard lock(running_page_mutex);
  if (running_page == page) running_page = nullptr;
}

}  // namespace

CDlgStatusPage::CDlgStatusPage(CKXMainSheet* owner, QWidget* parent)
    : WizardPage(res::kIddStatusPage, owner, parent) {
  setObjectName(QStringLiteral("page%1").arg(res::kIddStatusPage));
  resize(units().X(370), units().Y(250));
  const kit::DialogUnits& du = units();

  log_ = new QTextEdit(this);
  log_->setObjectName(QStringLiteral("log%1").arg(res::kIdcLog));
  log_->setReadOnly(true);
  log_->setUndoRedoEnabled(false);
  log_->setAcceptRichText(false);
  log_->setLineWrapMode(QTextEdit::NoWrap);
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_->setGeometry(du.Rect(7, 62, 356, 109));

  header_ = new kit::CStaticHeader(this);
  header_->setObjectName(QStringLiteral("header%1").arg(res::kIdcHeader));
  header_->setGeometry(du.Rect(81, 3, 282, 30));

  auto bar = [this](int id, QRect place) {
    auto* progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress%1").arg(id));
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    progress->setGeometry(place);
    return progress;
  };
  sources_bar_ = bar(res::kIdcSourcesBar, du.Rect(7, 229, 356, 14));
  folder_bar_ = bar(res::kIdcFolderBar, du.Rect(7, 206, 356, 14));

  auto label = [this](int id, const QString& text, QRect place, Qt::Alignment alignment) {
    auto* static_text = new QLabel(text, this);
    static_text->setObjectName(QStringLiteral("static%1").arg(id));
    static_text->setTextFormat(Qt::PlainText);
    static_text->setAlignment(alignment | Qt::AlignVCenter);
    static_text->setGeometry(place);
    return static_text;
  };
  // A line of text needs the font's height; the template's 8 units are a little less.
  auto line = [&du](int x, int y, int w) {
    return QRect(du.X(x), du.Y(y) - 2, du.X(w), du.base_y() + 4);
  };
  source_label_ = label(res::kIdcSourceName, QStringLiteral("Curent PST File Name"),
                        line(7, 179, 356), Qt::AlignLeft);
  folder_label_ =
      label(res::kIdcFolderName, QStringLiteral("Folder Name"), line(7, 193, 162), Qt::AlignLeft);
  item_count_label_ =
      label(res::kIdcItemCount, QStringLiteral("Item Count"), line(204, 193, 159), Qt::AlignRight);

  SetBackgroundImage(res::Picture(res::kIdbStatusPage), kTopLeft);
  // The header may use all the room above the band, so the instruction is never cut off.
  header_->setGeometry(header_->x(), header_->y(), header_->width(),
                       std::max(header_->height(), kBandTop - 4 - header_->y()));
  header_->SetHeaderFont();
  header_->SetText(QStringLiteral(
      "Show the status of merge PST file. If you want to stop process then click on \"Stop\" "
      "button. After complete the process \"Finish\" button will be activated"));
  job_.OwnerWindow = kOwnerWindow;
  job_.SetCompletionCallback(
      [this](engine::MergeJob&) { kit::PostWindowMessage(this, UWM_MERGE_DONE); });
  initialized_ = true;
}

CDlgStatusPage::~CDlgStatusPage() {
  // A run still going (the application is being torn down) is asked to stop; closing the gate
  // lets a worker waiting on a display update or a password go on without this page.
  job_.RequestStop();
  gate_.Close();
  job_.Wait();
  ReleaseRunningPage(this);
}

bool CDlgStatusPage::event(QEvent* event) {
  if (kit::IsMessage(event, UWM_MERGE_DONE)) {
    static_cast<kit::WindowMessage*>(event)->set_result(OnMergeDone());
    return true;
  }
  return WizardPage::event(event);
}

void CDlgStatusPage::resizeEvent(QResizeEvent* event) {
  WizardPage::resizeEvent(event);
  if (!initialized_) return;
  header_->setGeometry(header_->x(), header_->y(), event->size().width() - 10 - header_->x(),
                       header_->height());
}

void CDlgStatusPage::SetButtonsForRun(bool running) {
  if (!owner_) return;
  if (owner_->back_button()) owner_->back_button()->setEnabled(!running);
  if (owner_->next_button()) owner_->next_button()->setEnabled(!running);
  if (owner_->stop_button()) owner_->stop_button()->setEnabled(running);
}

int CDlgStatusPage::OnPageShown() {
  if (!owner_) return 1;
  // One run at a time: the sheet keeps the page from being shown anew while one is going.
  if (job_.IsRunning) return 0;
  sources_bar_->setValue(0);
  folder_bar_->setValue(0);
  source_label_->clear();
  folder_label_->clear();
  item_count_label_->clear();
  log_->clear();

  job_.SourceList.clear();
  if (owner_->source_page()) owner_->source_page()->GetSourceFiles(job_.SourceList);
  job_.Options = owner_->options_page() ? &owner_->options_page()->merge_options() : nullptr;
  gate_.Open();
  ClaimRunningPage(this);
  if (!job_.Start()) {
    AppendLogNow(QStringLiteral("The merge could not be started."), engine::kLogRed);
    return 0;
  }
  SetButtonsForRun(true);
  owner_->NotifyStateChanged();
  return 0;
}

int CDlgStatusPage::OnMergeDone() {
  // The worker posted this as its last act: joining it does not wait on anything it needs.
  job_.Wait();
  source_label_->clear();
  folder_label_->clear();
  item_count_label_->clear();
  sources_bar_->setValue(100);
  folder_bar_->setValue(100);
  SetButtonsForRun(false);
  kit::Dialogs().Inform(this, QString::fromStdU16String(job_.CompletionText()));
  job_.Finish();
  if (owner_) owner_->NotifyStateChanged();
  return 0;
}

void CDlgStatusPage::RequestStop() {
  if (job_.IsRunning) job_.RequestStop();
}

void CDlgStatusPage::SetSourceLabel(const std::u16string& text) {
  gate_.Call([&] { source_label_->setText(QString::fromStdU16String(text)); });
}

void CDlgStatusPage::SetFolderLabel(const std::u16string& text) {
  gate_.Call([&] { folder_label_->setText(QString::fromStdU16String(text)); });
}

void CDlgStatusPage::SetItemCountLabel(const std::u16string& text) {
  gate_.Call([&] { item_count_label_->setText(QString::fromStdU16String(text)); });
}

// The engine may hand positions above 100; a full bar is what they mean.
void CDlgStatusPage::SetSourcesBar(std::int32_t position) {
  gate_.Call([&] { sources_bar_->setValue(std::clamp(position, 0, 100)); });
}

void CDlgStatusPage::SetFolderBar(std::int32_t position) {
  gate_.Call([&] { folder_bar_->setValue(std::clamp(position, 0, 100)); });
}

void CDlgStatusPage::AppendLog(std::u16string text, std::uint32_t colour) {
  gate_.Call([&] { AppendLogNow(QString::fromStdU16String(text), colour); });
}

// The job hands each line with its own separator: a line feed in front of every line but the
// first, and a carriage return before a folder's start line. Both end a paragraph here.
void CDlgStatusPage::AppendLogNow(const QString& text, std::uint32_t colour) {
  QTextDocument* document = log_->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setForeground(
      QColor(engine::RedOf(colour), engine::GreenOf(colour), engine::BlueOf(colour)));
  cursor.insertText(text, format);
  // Someone reading the log (it has the focus) keeps their place; otherwise follow the end.
  if (!log_->hasFocus()) {
    QScrollBar* bar = log_->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
}

std::optional<std::u16string> CDlgStatusPage::AskPassword(const std::u16string& pst_path) {
  std::optional<std::u16string> answer;
  gate_.Call([&] {
    const auto password = kit::Dialogs().AskPassword(this, QString::fromStdU16String(pst_path));
    if (password) answer = password->toStdU16String();
  });
  return answer;
}

std::optional<std::u16string> CDlgStatusPage::AskPasswordOfRunningPage(
    const std::u16string& pst_path) {
  CDlgStatusPage* page;
  {
    std::lock_guard lock(running_page_mutex);
    page = running_page;
  }
  if (page == nullptr) return std::nullopt;
  return page->AskPassword(pst_path);
}

}  // namespace zorvane::wizard
