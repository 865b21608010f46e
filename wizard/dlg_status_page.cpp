#include "wizard/dlg_status_page.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "com/text.h"
#include "kit/desktop_open.h"
#include "kit/user_dialogs.h"
#include "kit/window_message.h"
#include "rdo/staged_sources.h"
#include "res/pictures.h"
#include "res/resource_ids.h"
#include "wizard/dlg_options_page.h"
#include "wizard/dlg_source_page.h"
#include "wizard/kx_main_sheet.h"
#include "wizard/program_messages.h"
#include "wizard/source_check.h"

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

// The rate label is brought up to date at most this often; a sample is taken as often.
constexpr auto kRateInterval = std::chrono::milliseconds(250);
// The scroll bar counts as at the end within this many steps of it.
constexpr int kEndSlack = 4;

QString Number(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }
QString Bytes(std::int64_t bytes) { return QString::fromStdString(engine::FormatBytes(bytes)); }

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
    progress->setTextVisible(true);
    progress->setFormat(QStringLiteral("%p%"));
    progress->setAlignment(Qt::AlignCenter);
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
  rate_label_ = label(res::kIdcRate, QString(), line(7, 246, 240), Qt::AlignLeft);
  open_folder_ =
      AddPushButton(res::kIdcOpenFolder, QStringLiteral("&Open Folder"), du.Rect(252, 245, 54, 14));
  save_log_ =
      AddPushButton(res::kIdcSaveLog, QStringLiteral("Save &Log..."), du.Rect(310, 245, 54, 14));
  for (QPushButton* button : {open_folder_, save_log_}) {
    button->setMinimumWidth(button->sizeHint().width());
    button->setEnabled(false);
  }
  connect(open_folder_, &QPushButton::clicked, this, &CDlgStatusPage::OnOpenFolder);
  connect(save_log_, &QPushButton::clicked, this, &CDlgStatusPage::OnSaveLog);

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
  if (staging_registered_) rdo::SetStagingObserver({});
  ReleaseRunningPage(this);
}

// Sources that are not PST files are converted when the run opens them, which takes a while for
// a large mbox: the run's worker reports how far that has got on the folder line and bar, and
// the conversion ends at the run's Stop, as the merge's own work does.
void CDlgStatusPage::RegisterStaging() {
  rdo::StagingObserver observer;
  observer.progress = [this, last = std::chrono::steady_clock::time_point()](
                          const std::string& source, std::uint64_t done,
                          std::uint64_t total) mutable {
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(200) || done == total) {
      last = now;
      QString text = QStringLiteral("Reading %1: %2 MB")
                         .arg(QFileInfo(QString::fromStdString(source)).fileName())
                         .arg(done >> 20);
      if (total > 0) text += QStringLiteral(" of %1 MB").arg(total >> 20);
      const int percent =
          total > 0 ? static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
      gate_.Call([&] {
        folder_label_->setText(text);
        folder_bar_->setValue(percent);
      });
    }
    return !job_.stop_requested();
  };
  observer.note = [this](const std::string&, const std::string& note) {
    AppendLog(com::Utf8ToUtf16("Not read as mail: " + note), engine::kLogBlack);
  };
  rdo::SetStagingObserver(std::move(observer));
  staging_registered_ = true;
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
  Layout(event->size());
}

// The log takes whatever height the page has beyond the lines and bars below it, which keep
// their order and spacing and stand at the bottom; everything spans the page's width.
void CDlgStatusPage::Layout(QSize size) {
  const kit::DialogUnits& du = units();
  const int margin = du.X(7);
  const int width = std::max(100, size.width() - 2 * margin);
  const int line = du.base_y() + 4;
  const int bar = du.Y(14);
  const int button = std::max(du.Y(14), open_folder_->sizeHint().height());
  const int gap = du.Y(4);
  // From the bottom up: the rate line with the buttons, the sources bar, the folder bar, the
  // folder and item line, the source line.
  int y = size.height() - 4 - button;
  const int buttons_width = open_folder_->minimumWidth() + save_log_->minimumWidth() + 6;
  save_log_->setGeometry(margin + width - save_log_->minimumWidth(), y, save_log_->minimumWidth(),
                         button);
  open_folder_->setGeometry(save_log_->x() - 6 - open_folder_->minimumWidth(), y,
                            open_folder_->minimumWidth(), button);
  rate_label_->setGeometry(margin, y + (button - line) / 2, std::max(20, width - buttons_width - 6),
                           line);
  y -= gap + bar;
  sources_bar_->setGeometry(margin, y, width, bar);
  y -= gap + bar;
  folder_bar_->setGeometry(margin, y, width, bar);
  y -= gap + line;
  const int half = (width - du.X(10)) / 2;
  folder_label_->setGeometry(margin, y, half, line);
  item_count_label_->setGeometry(margin + width - half, y, half, line);
  y -= 2 + line;
  source_label_->setGeometry(margin, y, width, line);
  const int log_top = du.Y(62);
  log_->setGeometry(margin, log_top, width, std::max(du.Y(30), y - gap - log_top));
}

void CDlgStatusPage::SetButtonsForRun(bool running) {
  if (!owner_) return;
  if (owner_->back_button()) owner_->back_button()->setEnabled(!running);
  if (owner_->next_button()) owner_->next_button()->setEnabled(!running);
  if (owner_->stop_button()) owner_->stop_button()->setEnabled(running);
  open_folder_->setEnabled(!running && !target_folder_.isEmpty());
  save_log_->setEnabled(!running);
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
  rate_label_->clear();
  log_->clear();

  job_.SourceList.clear();
  if (owner_->source_page()) owner_->source_page()->GetSourceFiles(job_.SourceList);
  job_.Options = owner_->options_page() ? &owner_->options_page()->merge_options() : nullptr;
  target_folder_.clear();
  if (job_.Options) {
    const QString into = QString::fromStdU16String(job_.Options->IntoPath);
    target_folder_ = into.isEmpty() ? QString::fromStdU16String(job_.Options->TargetFolder)
                                    : QFileInfo(into).absolutePath();
  }
  // What the user chose beyond the pages, so that no filter goes unnoticed; the job's first
  // line follows on a line of its own.
  if (owner_->options_page()) {
    AppendLogNow(QStringLiteral("Advanced Options : ") +
                     owner_->options_page()->advanced().Summary() + QLatin1Char('\n'),
                 engine::kLogBlack);
  }
  progress_ = Progress();
  run_clock_.start();
  open_folder_->setEnabled(false);
  save_log_->setEnabled(false);
  gate_.Open();
  ClaimRunningPage(this);
  RegisterStaging();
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
  if (staging_registered_) {
    rdo::SetStagingObserver({});
    staging_registered_ = false;
  }
  source_label_->clear();
  folder_label_->clear();
  item_count_label_->clear();
  sources_bar_->setValue(100);
  folder_bar_->setValue(100);
  rate_label_->clear();
  const engine::MergeReport& report = job_.Report();
  if (job_.Options && !job_.Options->IntoPath.empty() && !report.TargetAppended)
    target_folder_.clear();
  if (job_.Options && job_.Options->IntoPath.empty() && report.TargetFiles.empty())
    target_folder_.clear();
  if (!report.TargetFiles.empty())
    target_folder_ =
        QFileInfo(QString::fromStdU16String(report.TargetFiles.front())).absolutePath();
  AppendSummary();
  SetButtonsForRun(false);
  WriteWindowReport();
  const QString completion = QString::fromStdU16String(job_.CompletionText());
  if (!QApplication::activeWindow() || !window()->isActiveWindow()) Notify(completion);
  // A file that could not be added to says why, beside the run's own message.
  if (job_.Options && !job_.Options->IntoPath.empty() && !report.TargetAppended &&
      !report.TargetError.empty()) {
    kit::Dialogs().Warn(this, QString::fromStdU16String(report.TargetError));
  }
  kit::Dialogs().Inform(this, completion);
  job_.Finish();
  if (owner_) owner_->NotifyStateChanged();
  return 0;
}

void CDlgStatusPage::RequestStop() {
  if (job_.IsRunning) job_.RequestStop();
}

void CDlgStatusPage::SetSourceLabel(const std::u16string& text) {
  AnnounceTarget();
  ++progress_.started;
  progress_.folder_begun = false;
  progress_.counter.clear();
  gate_.Call([&] { source_label_->setText(QString::fromStdU16String(text)); });
  UpdateRate(true);
}

void CDlgStatusPage::SetFolderLabel(const std::u16string& text) {
  progress_.folder_begun = true;
  gate_.Call([&] { folder_label_->setText(QString::fromStdU16String(text)); });
  UpdateRate(false);
}

void CDlgStatusPage::SetItemCountLabel(const std::u16string& text) {
  progress_.counter = com::Utf16ToUtf8(text);
  gate_.Call([&] { item_count_label_->setText(QString::fromStdU16String(text)); });
  UpdateRate(false);
}

// The engine may hand positions above 100; a full bar is what they mean.
void CDlgStatusPage::SetSourcesBar(std::int32_t position) {
  progress_.sources_bar = position;
  gate_.Call([&] { sources_bar_->setValue(std::clamp(position, 0, 100)); });
  UpdateRate(false);
}

// On the worker, inside a display call: the job's state is the worker's own here.
void CDlgStatusPage::AnnounceTarget() {
  if (progress_.announced) return;
  const engine::MergeReport& report = job_.Report();
  if (!report.TargetOpen()) return;
  progress_.announced = true;
  // The name may differ from the one typed: an existing file is never reused.
  job_.AppendLog(
      (report.TargetAppended ? u"Adding to PST file: " : u"New PST file: ") + job_.TargetPstPath,
      engine::kLogGreen);
}

void CDlgStatusPage::UpdateRate(bool force) {
  Progress& p = progress_;
  if (p.sizes.empty()) {
    for (const std::u16string& path : job_.SourceList) {
      const QFileInfo info(QString::fromStdU16String(path));
      p.sizes.push_back(info.isFile() ? info.size() : 0);
      p.total += p.sizes.back();
    }
  }
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - p.last_shown < kRateInterval) return;
  const std::int64_t done =
      engine::EstimateBytesDone(p.sizes, p.started, p.sources_bar, p.folder_begun, job_.FolderTotal,
                                job_.FoldersDone, engine::ItemCounterShare(p.counter));
  // An estimate that steps back (a folder total counted late) would show a negative rate.
  p.done = std::max(p.done, done);
  if (p.rate.Samples() == 0 || now - p.last_sample >= kRateInterval) {
    p.rate.Add(now, p.done);
    p.last_sample = now;
  }
  p.last_shown = now;
  QString text;
  if (p.total > 0) {
    text = QStringLiteral("%1 of %2").arg(Bytes(p.done), Bytes(p.total));
  }
  const double rate = p.rate.Rate();
  if (rate >= 0) {
    text += QStringLiteral("   %1 MB/s").arg(rate / 1e6, 0, 'f', 1);
    if (rate > 0 && p.total > 0) {
      text += QStringLiteral("   %1 left")
                  .arg(QString::fromStdString(
                      engine::FormatDuration(static_cast<double>(p.total - p.done) / rate)));
    }
  } else {
    text += QStringLiteral("   --.- MB/s");
  }
  gate_.Call([&] { rate_label_->setText(text); });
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
  // Someone who scrolled up to read keeps their place; at the end, the log follows the newest
  // line (also once they scroll back down).
  QScrollBar* bar = log_->verticalScrollBar();
  const bool at_end = bar->value() >= bar->maximum() - kEndSlack;
  cursor.insertText(text, format);
  if (at_end) bar->setValue(bar->maximum());
}

void CDlgStatusPage::AppendSummary() {
  const engine::MergeReport& report = job_.Report();
  const auto line = [this](const QString& text, std::uint32_t colour = engine::kLogBlack) {
    AppendLogNow(QLatin1Char('\n') + text, colour);
  };
  line(QStringLiteral("Summary"), engine::kLogGreen);
  if (report.DryRun) {
    line(QStringLiteral("Items to copy : %1 (%2 in the sources)")
             .arg(Number(report.ItemsToCopy()),
                  Bytes(static_cast<std::int64_t>(report.BytesToCopy()))));
  } else {
    line(QStringLiteral("Items copied : %1").arg(Number(report.ItemsCopied())));
  }
  const std::uint32_t not_copied_colour =
      report.ItemsNotCopied() > 0 ? engine::kLogRed : engine::kLogBlack;
  line(QStringLiteral("Items not copied : %1").arg(Number(report.ItemsNotCopied())),
       not_copied_colour);
  line(QStringLiteral("Items damaged : %1").arg(Number(report.ItemsDamaged())),
       report.ItemsDamaged() > 0 ? engine::kLogRed : engine::kLogBlack);
  line(QStringLiteral("Items filtered : %1").arg(Number(report.ItemsFiltered())));
  line(QStringLiteral("Duplicates skipped : %1").arg(Number(report.DuplicatesSkipped())));
  if (report.SourcesNotOpened() > 0) {
    line(QStringLiteral("Sources not opened : %1").arg(report.SourcesNotOpened()), engine::kLogRed);
  }
  line(QStringLiteral("Time taken : %1")
           .arg(QString::fromStdString(
               engine::FormatDuration(static_cast<double>(run_clock_.elapsed()) / 1000.0))));
  std::int64_t size = 0;
  QStringList files;
  for (const std::u16string& file : report.TargetFiles) {
    const QString path = QString::fromStdU16String(file);
    if (!QFileInfo::exists(path)) continue;
    size += QFileInfo(path).size();
    files << path;
  }
  if (report.TargetAppended && job_.Options) {
    const QString path = QString::fromStdU16String(job_.Options->IntoPath);
    size += QFileInfo(path).size();
    line(QStringLiteral("Added to : %1").arg(path));
  }
  if (!files.isEmpty() || report.TargetAppended) line(QStringLiteral("Size : %1").arg(Bytes(size)));
  for (const QString& path : files) line(QStringLiteral("File written : %1").arg(path));
  if (files.isEmpty() && !report.TargetAppended) line(QStringLiteral("Files written : none"));
}

bool CDlgStatusPage::LastLogLineVisible() const {
  QTextCursor end(log_->document());
  end.movePosition(QTextCursor::End);
  const QRect line = log_->cursorRect(end);
  return log_->isVisible() && log_->viewport()->visibleRegion().contains(line);
}

// For checks of the program on a real display: where the window is and what the log shows at the
// end of a run, written when ZORVANE_WINDOW_REPORT names a file. Nothing secret is in it.
void CDlgStatusPage::WriteWindowReport() const {
  const QString path = qEnvironmentVariable("ZORVANE_WINDOW_REPORT");
  if (path.isEmpty()) return;
  QCoreApplication::processEvents();
  QJsonObject report;
  const QWidget* frame = window();
  const qreal ratio = frame->devicePixelRatioF();
  const QRect outer = frame->frameGeometry();
  report[QStringLiteral("frame")] =
      QJsonArray{qRound(outer.x() * ratio), qRound(outer.y() * ratio),
                 qRound(outer.width() * ratio), qRound(outer.height() * ratio)};
  if (const QScreen* screen = frame->screen()) {
    const QRect whole = screen->geometry();
    report[QStringLiteral("screen")] =
        QJsonArray{qRound(whole.width() * ratio), qRound(whole.height() * ratio)};
  }
  report[QStringLiteral("last_line_visible")] = LastLogLineVisible();
  report[QStringLiteral("log")] = log_->toPlainText();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QJsonDocument(report).toJson());
  (void)file.commit();
}

void CDlgStatusPage::Notify(const QString& text) {
  const QString title = QStringLiteral("Zorvane");
  if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
    auto* tray = new QSystemTrayIcon(windowIcon(), this);
    tray->show();
    tray->showMessage(title, text, QSystemTrayIcon::Information);
    QTimer::singleShot(15000, tray, &QObject::deleteLater);
    ++notifications_;
    return;
  }
  if (notifier_.isEmpty()) return;
  const QString program = QStandardPaths::findExecutable(notifier_);
  if (program.isEmpty()) return;
  // The text goes as one argument: nothing in it is read by a shell.
  if (QProcess::startDetached(program, {QStringLiteral("--app-name=Zorvane"), title, text}))
    ++notifications_;
}

void CDlgStatusPage::OnOpenFolder() {
  if (target_folder_.isEmpty()) return;
  const QString folder = target_folder_;
  kit::OpenWithDesktopChecked(this, open_handler_, folder, [this, folder](const QString& reason) {
    kit::Dialogs().Warn(
        this, QStringLiteral("The folder could not be opened:\n%1\n\n%2").arg(folder, reason));
  });
}

bool CDlgStatusPage::SaveLog(const QString& path, bool html, QString* error) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  // The log names folders and subjects of private mail: the file is its owner's alone.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray bytes =
      (html ? log_->toHtml() : log_->toPlainText() + QLatin1Char('\n')).toUtf8();
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

void CDlgStatusPage::OnSaveLog() {
  const QString html_filter = QStringLiteral("HTML files (*.html *.htm)");
  const QString text_filter = QStringLiteral("Text files (*.txt)");
  QString chosen_filter = html_filter;
  const std::optional<QString> path = kit::Dialogs().ChooseSaveFile(
      this, QStringLiteral("Save Log"), QStringLiteral("Zorvane log.html"),
      html_filter + QStringLiteral(";;") + text_filter, &chosen_filter);
  if (!path) return;
  const QString suffix = QFileInfo(*path).suffix().toLower();
  const bool html = suffix == QLatin1String("html") || suffix == QLatin1String("htm") ||
                    (suffix != QLatin1String("txt") && chosen_filter == html_filter);
  QString error;
  if (!SaveLog(*path, html, &error)) {
    kit::Dialogs().Warn(this,
                        QStringLiteral("The log could not be saved:\n%1\n\n%2").arg(*path, error));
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
  // A password given when the source was added is not asked for again.
  if (auto known = RememberedSourcePassword(pst_path)) return known;
  CDlgStatusPage* page;
  {
    std::lock_guard lock(running_page_mutex);
    page = running_page;
  }
  if (page == nullptr) return std::nullopt;
  return page->AskPassword(pst_path);
}

}  // namespace zorvane::wizard
