// Walks the wizard through a whole run on a display and saves a picture of each step:
//   zorvane-screenshots [--prefix TEXT] OUTPUT_FOLDER [SOURCE.pst ...]
// The sources default to two sample PST files. Message boxes are the real ones, photographed
// and then answered; so are the Advanced dialog and its preview. Every picture's name starts
// with the prefix (for a run at another scale). Used by scripts/screenshots under Xvfb.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/main_frame.h"
#include "app/zorvane_app.h"
#include "kit/user_dialogs.h"
#include "rdo/register.h"
#include "res/resource_ids.h"
#include "wizard/advanced_dialog.h"
#include "wizard/dlg_options_page.h"
#include "wizard/dlg_source_page.h"
#include "wizard/dlg_status_page.h"
#include "wizard/kx_main_sheet.h"
#include "wizard/source_check.h"

namespace {

using zorvane::app::CMainFrame;

QString output_folder;
QString prefix;
// Borrowed: the CZorvaneApp in main owns the frame.
CMainFrame* frame = nullptr;

// Photographs the rectangle that encloses the frame and, if given, `extra`. A frame at 0,0 of
// 800x600 with a dialog at 700,500 of 200x200 gives a picture of 900x700.
void Shot(const QString& base, QWidget* extra = nullptr) {
  const QString name = prefix + base;
  // Lets pending layout and paint events run first, or the picture could show stale content.
  // Timers that are due can fire here too, so a caller on a repeating timer has to stop it before
  // calling.
  QApplication::processEvents();
  QRect area = frame->frameGeometry();
  if (extra) area = area.united(extra->frameGeometry());
  QPixmap picture;
  // Window 0 stands for the whole screen, so the grab includes title bars and whatever lies on top
  // of the frame.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  // The fallback renders the frame widget alone, without `extra` or the window decorations.
  if (picture.isNull()) picture = frame->grab();
  const QString path = QDir(output_folder).filePath(name + QStringLiteral(".png"));
  // A palette of 256 colours keeps the pictures small enough to keep with the documents.
  const QImage small = picture.toImage().convertToFormat(
      QImage::Format_Indexed8, Qt::ThresholdDither | Qt::ThresholdAlphaDither | Qt::ColorOnly);
  // Qt's PNG quality runs from 0 (smallest file) to 100 (uncompressed), so 9 means strong
  // compression; the pixels stay exact. A failed save is reported and the run goes on.
  if (!small.save(path, "PNG", 9)) std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
  std::printf("%s\n", qPrintable(path));
}

// Real message boxes, photographed once they are on screen, then answered.
class PhotographedDialogs : public zorvane::kit::UserDialogs {
 public:
  QStringList sources;
  QString target;
  // Run 300 ms after the box with "merged" in its text has been answered; main sets it before the
  // event loop starts.
  std::function<void()> after_completion;
  // Numbers the pictures in the order the boxes appear: message-1, message-2 and so on.
  int boxes = 0;

  // Run() returns only when the box is closed, so the follow-up step finds the frame uncovered.
  // The match on "merged" is case-sensitive and tied to the wording of the completion message.
  void Inform(QWidget* owner, const QString& text) override {
    Run(owner, text, QMessageBox::Information, QMessageBox::Ok);
    if (text.contains(QStringLiteral("merged")) && after_completion) {
      QTimer::singleShot(300, after_completion);
    }
  }
  bool Confirm(QWidget* owner, const QString& text) override {
    return Run(owner, text, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  // The choosers open no window and take no picture; they return at once what main has put in the
  // fields.
  QStringList ChooseSourceFiles(QWidget*) override { return sources; }
  std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return target; }
  std::optional<QString> AskPassword(QWidget*, const QString&) override { return QString(); }

 private:
  // exec() blocks in an event loop of its own. The timer set beforehand fires inside that loop,
  // takes the picture and ends it through done(), whose code becomes the answer.
  int Run(QWidget* owner, const QString& text, QMessageBox::Icon icon,
          QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, buttons, owner);
    if (buttons & QMessageBox::Yes) box.setWindowTitle(QStringLiteral("Confirmation"));
    const QString name = QStringLiteral("message-%1").arg(++boxes);
    // The box is the timer's context object: if it is closed and destroyed within the 400 ms, the
    // callback is dropped and its reference to the box is never used.
    QTimer::singleShot(400, &box, [&box, name] {
      Shot(name, &box);
      // Without a Yes button, button() gives null, which is not in the list, so the answer is Ok.
      // Every question is thus answered Yes.
      box.done(box.buttons().contains(box.button(QMessageBox::Yes)) ? QMessageBox::Yes
                                                                    : QMessageBox::Ok);
    });
    return box.exec();
  }
};

// The visible top-level window of type T with this object name, if any.
template <typename T>
T* FindWindow(const char* name) {
  // Invisible windows are passed over, since a closed dialog may still exist as an object. A match
  // of another type gives null through qobject_cast.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->objectName() == QLatin1String(name) && window->isVisible())
      return qobject_cast<T*>(window);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Points the writable locations of QStandardPaths at test folders, so code that asks it for a
  // path stays out of the user's own files.
  QStandardPaths::setTestModeEnabled(true);
  int first_argument = 1;
  // With "--prefix hd- out a.pst" argc is 5, the folder is argv[3] and the sources start at
  // argv[4]. A prefix without a folder leaves argc at 3, which ends in the usage text.
  if (argc > 2 && QByteArray(argv[1]) == "--prefix") {
    prefix = QString::fromLocal8Bit(argv[2]);
    first_argument = 3;
  }
  if (argc <= first_argument) {
    std::fprintf(stderr,
                 "usage: zorvane-screenshots [--prefix TEXT] OUTPUT_FOLDER [SOURCE.pst ...]\n");
    return 2;
  }
  output_folder = QString::fromLocal8Bit(argv[first_argument]);
  QDir().mkpath(output_folder);
  // Holds the instance lock and the merge target, and is deleted with its contents when main
  // returns. Declared before `app`, it outlives it.
  QTemporaryDir work;

  PhotographedDialogs dialogs;
  for (int i = first_argument + 1; i < argc; ++i)
    dialogs.sources << QDir::cleanPath(
        QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[i])));
  if (dialogs.sources.isEmpty()) {
    const QDir samples(QDir::cleanPath(QStringLiteral(ZORVANE_SAMPLES_DIR)));
    dialogs.sources << samples.filePath(QStringLiteral("outlook-sample1.pst"))
                    << samples.filePath(QStringLiteral("outlook-test-unicode.pst"));
  }
  dialogs.target = work.path();
  zorvane::kit::InstallDialogs(&dialogs);
  zorvane::rdo::RegisterStoreLibrary();
  zorvane::rdo::SetPasswordPrompt(zorvane::wizard::CDlgStatusPage::kOwnerWindow,
                                  &zorvane::wizard::CDlgStatusPage::AskPasswordOfRunningPage);
  zorvane::rdo::SetCheckedPasswordPrompt(zorvane::wizard::kSourceCheckOwnerWindow,
                                         &zorvane::wizard::SourceCheckPrompt);

  // A lock folder of its own keeps this run from colliding with a copy of the program the user has
  // open.
  zorvane::app::CZorvaneApp app(work.path().toStdString());
  if (!app.InitInstance()) return 1;
  frame = app.main_frame();
  zorvane::wizard::CKXMainSheet* sheet = frame->sheet();

  // Each step runs once the previous one has settled.
  auto later = [](int ms, std::function<void()> step) { QTimer::singleShot(ms, step); };
  // The steps capture main's locals by reference, which holds because main stays in exec() while
  // they run.
  dialogs.after_completion = [&] {
    Shot(QStringLiteral("5-finished"));
    later(200, [&] {
      // Set before the About command is triggered: that call blocks in the dialog's exec(), and
      // only a timer already waiting can photograph and accept it.
      QTimer::singleShot(500, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
          if (window->objectName() == QStringLiteral("dialog145") && window->isVisible()) {
            Shot(QStringLiteral("6-about"), window);
            static_cast<QDialog*>(window)->accept();
          }
      });
      frame->action(zorvane::res::kIdAppAbout)->trigger();
      // Reached once the About box is closed. By Qt's default, closing the last window ends the
      // event loop.
      later(300, [] { frame->close(); });
    });
  };
  later(800, [&] {
    Shot(QStringLiteral("1-sources-empty"));
    sheet->source_page()->add_button()->click();
    sheet->source_page()->grid()->selectRow(1);
    later(300, [&] {
      Shot(QStringLiteral("1-sources"));
      sheet->OnNext();
      later(300, [&] {
        zorvane::wizard::CDlgOptionsPage* options = sheet->options_page();
        options->mode_button(zorvane::engine::MergeModeMerge)->setChecked(true);
        options->browse_button()->click();
        options->pst_name_edit()->setText(QStringLiteral("Merged Archive"));
        options->store_name_edit()->setText(QStringLiteral("All Mail"));
        // The Advanced dialog, then its preview, photographed while they are open.
        QTimer::singleShot(500, [] {
          auto* advanced = FindWindow<zorvane::wizard::AdvancedDialog>("advancedDialog");
          if (!advanced) return;
          advanced->skip_duplicates()->setChecked(true);
          Shot(QStringLiteral("2b-advanced"), advanced);
          // A child of the dialog, so polling cannot outlast it.
          auto* poll = new QTimer(advanced);
          QObject::connect(poll, &QTimer::timeout, [poll, advanced] {
            auto* preview = FindWindow<zorvane::wizard::PreviewDialog>("previewDialog");
            if (!preview || !preview->finished()) return;
            // Stopped at the first hit, so the picture and the two accepts are queued once.
            poll->stop();
            QTimer::singleShot(300, [preview, advanced] {
              Shot(QStringLiteral("2c-preview"), preview);
              // The preview closes first and the Advanced dialog 200 ms later, so the nested
              // dialogs unwind from the inside out.
              preview->accept();
              QTimer::singleShot(200, advanced, [advanced] { advanced->accept(); });
            });
          });
          // Started before the click, which may not return until the preview is closed.
          poll->start(50);
          advanced->preview_button()->click();
        });
        // The order relies on this call returning only after the dialog is accepted: the options
        // picture and the next step follow directly.
        options->OnAdvanced();
        Shot(QStringLiteral("2-options"));
        sheet->OnNext();
        // Photographed mid-run, once items are being copied and the log has some lines.
        auto* poll = new QTimer(frame);
        QObject::connect(poll, &QTimer::timeout, [poll, sheet] {
          zorvane::wizard::CDlgStatusPage* status = sheet->status_page();
          // An empty document already counts one block, so 12 blocks mean 11 line breaks in the
          // log.
          if (status->item_count_label()->text().isEmpty() ||
              status->log()->document()->blockCount() < 12) {
            return;
          }
          // Stopped before Shot(), whose processEvents() could deliver another tick and take the
          // picture twice. deleteLater() is used because the timer is still emitting the signal
          // that runs this code.
          poll->stop();
          poll->deleteLater();
          Shot(QStringLiteral("3-status-running"));
        });
        poll->start(20);
      });
    });
  });
  const int code = QApplication::exec();
  // `dialogs` is a local of main, so the installed pointer is withdrawn before it dies.
  zorvane::kit::InstallDialogs(nullptr);
  return code;
}
