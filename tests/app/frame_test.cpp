// The program as started from the desktop: single instance, the main frame's window, menus,
// toolbar and command states, Stop and the close rule, Help, and a whole run through the wizard.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "app/kx_left_view.h"
#include "app/kx_main_view.h"
#include "app/main_frame.h"
#include "app/useful_splitter.h"
#include "app/zorvane_app.h"
#include "fake_sources.h"
#include "platform/instance_lock.h"
#include "pst/messaging/pst_check.h"
#include "rdo/register.h"
#include "rdo/store_file.h"
#include "res/resource_ids.h"
#include "scripted_dialogs.h"
#include "tests/fakes/real_store_library.h"
#include "wizard/dlg_options_page.h"
#include "wizard/dlg_source_page.h"
#include "wizard/dlg_status_page.h"
#include "wizard/kx_main_sheet.h"
#include "wizard/source_check.h"

namespace zorvane::testing {
namespace {

using namespace zorvane::app;     // NOLINT(google-build-using-namespace)
using namespace zorvane::wizard;  // NOLINT(google-build-using-namespace)

using namespace zorvane::res;

// Starts the whole application for each test, with scripted answers in place of the dialogs and
// fake sources in place of PST files. Tests drive the wizard through the frame's commands and the
// pages' handlers, then read the results from the sheet, the status page and the texts that
// `dialogs` recorded.
class FrameTest : public ::testing::Test {
 protected:
  // The sources are registered before the application starts, and the open handler is the command
  // `true`, which does nothing and succeeds, so no test launches a real viewer. The last wait lets
  // the event loop bring up the first page, because the tests assume they start on page 0.
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    first = folder.filePath(QStringLiteral("a.pst"));
    second = folder.filePath(QStringLiteral("b.pst"));
    sources.AddSource(first, u"A");
    sources.AddSource(second, u"B");
    app = std::make_unique<CZorvaneApp>(folder.path().toStdString());
    ASSERT_TRUE(app->InitInstance());
    frame = app->main_frame();
    frame->SetOpenHandler("true");
    ASSERT_TRUE(PumpUntil([&] { return frame->sheet()->shown_page() == 0; }));
  }

  // Runs even when SetUp or the test failed halfway, hence the checks: `frame` is null if the
  // start failed, and the status page is gone once the frame has closed. A run still going is
  // asked to stop before the application is destroyed.
  void TearDown() override {
    if (frame && frame->sheet()->status_page()) frame->sheet()->status_page()->RequestStop();
    app.reset();
  }

  CKXMainSheet* sheet() { return frame->sheet(); }
  // Refreshes the states first, so the answer reflects the wizard as it is now and not as it was
  // at the last update.
  bool Enabled(int command) {
    frame->UpdateCommandStates();
    return frame->action(command)->isEnabled();
  }
  // Must start on page 0. Adds `first` and `second`, names the target merged.pst in the temporary
  // folder, and moves on to page 2, where the run begins by itself. A failed ASSERT leaves only
  // this helper; the calling test goes on.
  void WalkToStatusPage() {
    dialogs.files = {first, second};
    sheet()->source_page()->OnAdd();
    frame->OnNext();
    ASSERT_EQ(sheet()->current_page(), 1);
    dialogs.folder = folder.path();
    sheet()->options_page()->OnBrowse();
    sheet()->options_page()->pst_name_edit()->setText(QStringLiteral("merged"));
    sheet()->options_page()->store_name_edit()->setText(QStringLiteral("Merged"));
    frame->OnNext();
    ASSERT_EQ(sheet()->current_page(), 2);
  }
  // Waits for the message and for the end of the run together, so the caller can check idle states
  // straight away.
  bool WaitForMessage(const QString& text) {
    return PumpUntil([&] { return dialogs.informed.contains(text) && !sheet()->IsRunning(); });
  }

  FakeSources sources;
  ScriptedDialogs dialogs;
  QTemporaryDir folder;
  // Tests that need other sources assign new paths to these two before calling WalkToStatusPage.
  QString first;
  QString second;
  // Declared after the fakes and the folder, so it is destroyed before them.
  std::unique_ptr<CZorvaneApp> app;
  // Belongs to `app` and dangles once that is reset.
  CMainFrame* frame = nullptr;
};

// The size wanted is 830 x 600 cut to the usable screen area: an area of 800 x 560 gives 800 x
// 560, a larger one the full size. The width may fall short by up to 10 and the height by up to
// 40.
TEST_F(FrameTest, TheWindowHasItsDesignedSizeUnlessTheScreenIsSmaller) {
  EXPECT_TRUE(frame->isVisible());
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize expected = QSize(830, 600).boundedTo(area.size());
  // Within the frame's allowance for the window manager's borders.
  EXPECT_LE(frame->width(), expected.width());
  EXPECT_GE(frame->width(), expected.width() - 10);
  EXPECT_LE(frame->height(), expected.height());
  EXPECT_GE(frame->height(), expected.height() - 40);
  // Resizable, so that a small or high-scale screen can still show everything.
  EXPECT_NE(frame->minimumSize(), frame->maximumSize());
  EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Zorvane"));
  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Zorvane1"));
  EXPECT_EQ(frame->left_view()->width(), 255);
  EXPECT_TRUE(frame->splitter()->locked());
  // The left view counts steps from 1, while the sheet counts its pages from 0.
  EXPECT_EQ(frame->left_view()->CurrentStep(), 1);
  // The wizard fills the right pane, and never gets smaller than its pages need: then the
  // pane scrolls. A larger window gives the wizard the room.
  const QSize pane = frame->main_view()->scroll_area()->viewport()->size();
  const QSize least = frame->main_view()->sheet_minimum();
  EXPECT_GE(least.height(), sheet()->units().Y(250) + 90);  // the tallest page fits
  // Each direction takes the larger of the two sizes by itself, so the sheet can fill the pane in
  // width while it scrolls in height.
  EXPECT_EQ(sheet()->width(), std::max(pane.width(), least.width()));
  EXPECT_EQ(sheet()->height(), std::max(pane.height(), least.height()));
  frame->resize(400, 300);
  // The window system may apply a resize later, so the new width is waited for before the layout
  // is checked.
  ASSERT_TRUE(PumpUntil([&] { return frame->width() == 400; }));
  EXPECT_EQ(sheet()->size(), least);
  EXPECT_TRUE(frame->main_view()->scroll_area()->verticalScrollBar()->maximum() > 0);
  frame->resize(1200, 900);
  ASSERT_TRUE(PumpUntil([&] { return frame->width() == 1200; }));
  // With 255 of the 1200 going to the left view, about 945 remain, well above 830. The status page
  // is not the one shown, so this also checks that hidden pages grow with the sheet.
  EXPECT_GT(sheet()->width(), 830);
  EXPECT_GT(sheet()->status_page()->width(), 830);
}

// Flattens each menu into one string, such as "&View:&Status Bar", with "-" for a separator, so a
// single comparison covers names, mnemonics and order. The toolbar becomes a list of command ids
// with 0 for a separator.
TEST_F(FrameTest, MenusToolbarAndPromptsAreInTheirOrder) {
  QStringList menus;
  for (QAction* menu : frame->menuBar()->actions()) {
    QStringList items;
    for (QAction* item : menu->menu()->actions())
      items << (item->isSeparator() ? QStringLiteral("-") : item->text());
    menus << menu->text() + QLatin1Char(':') + items.join(QLatin1Char(','));
  }
  EXPECT_EQ(menus, (QStringList{QStringLiteral("&File:Back,Next,Stop,-,E&xit"),
                                QStringLiteral("&View:&Status Bar"),
                                QStringLiteral("&Help:Help,About Zorvane...,Home Page")}));
  QList<int> buttons;
  for (QAction* button : frame->toolbar()->actions())
    buttons << (button->isSeparator() ? 0 : button->data().toInt());
  EXPECT_EQ(buttons, (QList<int>{kIdBack, kIdNext, kIdStop, 0, kIdAppAbout, kIdHelp, kIdHomePage, 0,
                                 kIdAppExit}));
  const struct {
    int command;
    const char* status;
    const char* tooltip;
  } prompts[] = {
      {kIdBack, "Wizard Back", "Wizard Back"},
      {kIdNext, "Wizard Next", "Wizard Next"},
      {kIdStop, "Stop Merge Process", "Stop"},
      {kIdHelp, "Open Manual Help", "Help"},
      {kIdHomePage, "Visit Company Home Page", "Home Page"},
      {kIdAppAbout, "Display information about software", "About Zorvane..."},
      {kIdAppExit, "Quit the application", "Exit"},
      {kIdViewStatusBar, "Show or hide the status bar", "Toggle StatusBar"},
  };
  for (const auto& prompt : prompts) {
    EXPECT_EQ(frame->action(prompt.command)->statusTip(), QString::fromLatin1(prompt.status));
    EXPECT_EQ(frame->action(prompt.command)->toolTip(), QString::fromLatin1(prompt.tooltip));
    // The status bar toggle has no toolbar button, so it needs no icon.
    if (prompt.command != kIdViewStatusBar) {
      EXPECT_FALSE(frame->action(prompt.command)->icon().isNull()) << prompt.command;
    }
  }
}

// Follows Back, Next and Stop through four states: the first page (only Next), the options page
// (Back and Next), a run (only Stop) and a stopped run (only Back).
TEST_F(FrameTest, CommandStatesFollowTheWizard) {
  EXPECT_FALSE(Enabled(kIdBack));
  EXPECT_TRUE(Enabled(kIdNext));
  EXPECT_FALSE(Enabled(kIdStop));

  // Keeps the fake run going until a stop is requested; otherwise it could finish before the
  // states during a run are checked.
  sources.HoldUntilStopped([this] { return sheet()->status_page()->StopRequested(); });
  dialogs.files = {first, second};
  sheet()->source_page()->OnAdd();
  frame->OnNext();
  EXPECT_TRUE(Enabled(kIdBack));
  EXPECT_TRUE(Enabled(kIdNext));
  EXPECT_FALSE(Enabled(kIdStop));

  // WalkToStatusPage starts from the source page, so the wizard has to go back there first.
  frame->OnBack();
  EXPECT_EQ(sheet()->current_page(), 0);
  WalkToStatusPage();
  ASSERT_TRUE(PumpUntil([&] { return sheet()->IsRunning(); }));
  EXPECT_FALSE(Enabled(kIdBack));
  EXPECT_FALSE(Enabled(kIdNext));
  EXPECT_TRUE(Enabled(kIdStop));

  // Stop from the frame, answered Yes, ends the run as stopped.
  dialogs.confirm_answers = {true};
  frame->OnStop();
  EXPECT_EQ(dialogs.asked.last(), QStringLiteral("Are you sure you want to stop current process?"));
  ASSERT_TRUE(WaitForMessage(QStringLiteral("Process stop by user.")));
  EXPECT_TRUE(Enabled(kIdBack));
  EXPECT_FALSE(Enabled(kIdNext));
  EXPECT_FALSE(Enabled(kIdStop));
}

// The stop here goes straight to the status page, which asks nothing, unlike the frame's Stop
// command. That lets the test require that no question was asked at any point, neither by the
// refused close nor by the later one.
TEST_F(FrameTest, RefusesToCloseDuringARunAndAsksAfterwards) {
  sources.HoldUntilStopped([this] { return sheet()->status_page()->StopRequested(); });
  WalkToStatusPage();
  ASSERT_TRUE(PumpUntil([&] { return sheet()->IsRunning(); }));

  EXPECT_FALSE(frame->close());
  EXPECT_EQ(dialogs.informed.last(),
            QStringLiteral("Merger process is running. Please stop current process and then "
                           "close application."));
  EXPECT_TRUE(dialogs.asked.isEmpty());
  EXPECT_TRUE(frame->isVisible());

  sheet()->status_page()->RequestStop();
  ASSERT_TRUE(WaitForMessage(QStringLiteral("Process stop by user.")));
  // Idle, it closes without a question.
  EXPECT_TRUE(frame->close());
  EXPECT_TRUE(dialogs.asked.isEmpty());
  // Closing takes the status page away while the frame and sheet remain, which is why TearDown
  // checks the pointer.
  EXPECT_EQ(sheet()->status_page(), nullptr);
}

// Covers three cases in turn: no manual in the help folder, a manual the handler opens, and a
// manual the handler fails on. The message count runs 1, 1, 2.
TEST_F(FrameTest, HelpOpensTheManualOrSaysItIsMissing) {
  frame->SetHelpFolder(folder.filePath(QStringLiteral("nowhere")));
  frame->OnHelp();
  EXPECT_EQ(dialogs.informed,
            QStringList{QStringLiteral("Help file not found please reinstall the software.")});

  // An empty file is enough, since only its presence and the handler's result matter here.
  QFile manual(folder.filePath(QStringLiteral("OstrellZorvane.html")));
  ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
  manual.close();
  frame->SetHelpFolder(folder.path());
  frame->OnHelp();
  // The condition never holds, so this simply serves events for 300 ms. A failure message from the
  // handler would arrive in that time and break the count below.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(dialogs.informed.size(), 1);

  // No program can show it: the user learns why, and where the manual is.
  frame->SetOpenHandler("false");
  frame->OnHelp();
  // The handler's failure is reported later, from the event loop, so the message has to be waited
  // for.
  ASSERT_TRUE(PumpUntil([&] { return dialogs.informed.size() == 2; }, 5000));
  EXPECT_TRUE(dialogs.informed.last().contains(manual.fileName()))
      << dialogs.informed.last().toStdString();
  EXPECT_TRUE(dialogs.informed.last().startsWith(QStringLiteral("The manual could not be opened")));
}

TEST_F(FrameTest, F1AsksForHelpAndCtrlQQuits) {
  EXPECT_EQ(frame->action(kIdHelp)->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(frame->action(kIdAppExit)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  frame->SetHelpFolder(folder.filePath(QStringLiteral("nowhere")));
  // Qt delivers shortcuts to the active window, so the frame is activated before the keys are
  // sent.
  frame->activateWindow();
  QTest::keyClick(frame, Qt::Key_F1);
  EXPECT_EQ(dialogs.informed,
            QStringList{QStringLiteral("Help file not found please reinstall the software.")});
  QTest::keyClick(frame, Qt::Key_Q, Qt::ControlModifier);
  // The quit may finish only after the key event returns, so the window gets up to two seconds to
  // disappear.
  EXPECT_TRUE(PumpUntil([&] { return !frame->isVisible(); }, 2000));
  EXPECT_TRUE(dialogs.asked.isEmpty());
}

// Does without the fixture because the startup sources have to be set before InitInstance, which
// FrameTest has already called by the time a test body runs.
TEST(FrameStartTest, SourcesGivenAtStartAreListed) {
  QTemporaryDir folder;
  FakeSources sources;
  ScriptedDialogs dialogs;
  const QString a = folder.filePath(QStringLiteral("a.pst"));
  const QString b = folder.filePath(QStringLiteral("b.pst"));
  const QString missing = folder.filePath(QStringLiteral("missing.pst"));
  // The two files are created on disk as well as registered with the fake, so that only the third
  // path is really absent.
  for (const QString& path : {a, b}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    sources.AddSource(path, u"Store");
  }
  CZorvaneApp app(folder.path().toStdString());
  // The absent file stands between the other two, so the test also shows that the list goes on
  // past it and keeps the given order.
  app.SetStartupSources({a, missing, b});
  ASSERT_TRUE(app.InitInstance());
  CKXMainSheet* sheet = app.main_frame()->sheet();
  ASSERT_TRUE(
      PumpUntil([&] { return sheet->created() && sheet->source_page()->grid()->rowCount() == 2; }));
  std::vector<std::u16string> listed;
  sheet->source_page()->GetSourceFiles(listed);
  EXPECT_EQ(listed, (std::vector<std::u16string>{a.toStdU16String(), b.toStdU16String()}));
  // The one that is not there says so, and the start goes on.
  ASSERT_EQ(dialogs.informed.size(), 1);
  EXPECT_TRUE(dialogs.informed[0].contains(missing));
}

// Uses real PST files and the real store library, since the password check itself is under test.
// Skipped where that library can't be registered.
TEST_F(FrameTest, AProtectedSourceAsksItsPasswordWhenAddedAndNotAgainDuringTheRun) {
  if (!fakes::RegisterRealStoreLibrary())
    GTEST_SKIP() << "the store library registers no session class in this build";
  // Prompts are looked up by owner window: the first serves the check made when a source is added,
  // the second the run.
  rdo::SetCheckedPasswordPrompt(kSourceCheckOwnerWindow, &SourceCheckPrompt);
  rdo::SetPasswordPrompt(CDlgStatusPage::kOwnerWindow, &CDlgStatusPage::AskPasswordOfRunningPage);
  first = folder.filePath(QStringLiteral("open.pst"));
  second = folder.filePath(QStringLiteral("locked.pst"));
  // An empty password makes the first file unprotected. Each store is closed before the wizard
  // opens it.
  for (const auto& [path, password] : {std::pair{first, ""}, std::pair{second, "s3cret"}}) {
    auto store = rdo::StoreFile::Create(path.toStdString(), "Store", password);
    ASSERT_TRUE(store.ok()) << store.message();
    ASSERT_TRUE((*store)->Close().ok());
  }
  // Used up in order: the wrong answer brings the message and a second question, the right one
  // lets the source in. So the locked file is recorded twice and the open one not at all.
  dialogs.password_answers = {QStringLiteral("wrong"), QStringLiteral("s3cret")};
  WalkToStatusPage();
  EXPECT_EQ(dialogs.informed, QStringList{QStringLiteral("Wrong password")});
  EXPECT_EQ(dialogs.password_files, (QStringList{second, second}));
  ASSERT_TRUE(WaitForMessage(QStringLiteral("PST files have been merged successfully.")))
      << sheet()->status_page()->log()->toPlainText().toStdString();
  // Given when it was added: the run does not ask again, and the log never shows it.
  EXPECT_EQ(dialogs.password_files.size(), 2);
  EXPECT_FALSE(sheet()->status_page()->log()->toPlainText().contains(QStringLiteral("s3cret")));
  // Set through free functions and not on the fixture, so TearDown would not remove them; empty
  // prompts take them out again.
  rdo::SetCheckedPasswordPrompt(kSourceCheckOwnerWindow, {});
  rdo::SetPasswordPrompt(CDlgStatusPage::kOwnerWindow, {});
}

// Looks in the build tree, not the temporary folder, so it depends on the build having put the
// manual there.
TEST_F(FrameTest, TheBuildShipsTheManualBesideTheProgram) {
  EXPECT_TRUE(QFile::exists(QStringLiteral(ZORVANE_BINARY_DIR "/app/OstrellZorvane.html")));
}

// All three applications get the same folder, and that is what sets them against each other: the
// second is refused while the first lives, and the third starts once it is gone.
TEST_F(FrameTest, ASecondInstanceIsRefused) {
  CZorvaneApp second_app(folder.path().toStdString());
  EXPECT_FALSE(second_app.InitInstance());
  EXPECT_EQ(dialogs.informed, QStringList{QStringLiteral("Another instance running.")});
  EXPECT_EQ(second_app.main_frame(), nullptr);

  // Once the first has ended, a new start succeeds.
  app.reset();
  // The frame went with the application; a null pointer keeps TearDown from touching it.
  frame = nullptr;
  CZorvaneApp third_app(folder.path().toStdString());
  EXPECT_TRUE(third_app.InitInstance());
}

// Runs on the fake sources, so it checks what the wizard reports and not the file written. The log
// must open with the options, the target path and the first source, in that order; afterwards both
// bars stand at 100 and the progress labels are empty.
TEST_F(FrameTest, WholeRunThroughTheWizard) {
  WalkToStatusPage();
  ASSERT_TRUE(WaitForMessage(QStringLiteral("PST files have been merged successfully.")));
  CDlgStatusPage* status = sheet()->status_page();
  const QString log = status->log()->toPlainText();
  EXPECT_TRUE(log.startsWith(QStringLiteral("Advanced Options : None\nNew PST file: ") +
                             folder.filePath(QStringLiteral("merged.pst")) +
                             QStringLiteral("\nStart Process : ") + first))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Start Process : ") + second));
  EXPECT_TRUE(log.contains(QStringLiteral("Process End Folder : ")));
  EXPECT_EQ(status->sources_bar()->value(), 100);
  EXPECT_EQ(status->folder_bar()->value(), 100);
  EXPECT_TRUE(status->source_label()->text().isEmpty());
  EXPECT_TRUE(status->folder_label()->text().isEmpty());
  EXPECT_TRUE(status->item_count_label()->text().isEmpty());
  EXPECT_EQ(status->options()->TargetFolder, folder.path().toStdU16String());
}

// The same run on real files with the real library, from reading the sources to the finished
// target. Skipped when the samples or the library are not available.
TEST_F(FrameTest, AWholeRunThroughTheWizardOnTwoSamplePsts) {
  const QDir samples(QStringLiteral(ZORVANE_SAMPLES_DIR));
  first = samples.filePath(QStringLiteral("outlook-sample1.pst"));
  second = samples.filePath(QStringLiteral("thirdparty-inbox.pst"));
  if (!QFile::exists(first) || !QFile::exists(second))
    GTEST_SKIP() << "sample PSTs not found in " << ZORVANE_SAMPLES_DIR;
  if (!fakes::RegisterRealStoreLibrary())
    GTEST_SKIP() << "the store library registers no session class in this build";

  WalkToStatusPage();
  ASSERT_TRUE(WaitForMessage(QStringLiteral("PST files have been merged successfully.")))
      << dialogs.informed.join(QLatin1Char('\n')).toStdString() << "\n"
      << sheet()->status_page()->log()->toPlainText().toStdString();
  CDlgStatusPage* status = sheet()->status_page();
  const QString log = status->log()->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("\nStart Process : ") + first)) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Start Process : ") + second));
  EXPECT_TRUE(log.contains(QStringLiteral("Process Start Folder : Sample1")));
  EXPECT_TRUE(log.contains(QStringLiteral("Process End Folder : ")));
  EXPECT_EQ(status->sources_bar()->value(), 100);
  EXPECT_EQ(status->folder_bar()->value(), 100);
  EXPECT_TRUE(status->source_label()->text().isEmpty());
  EXPECT_TRUE(status->folder_label()->text().isEmpty());
  EXPECT_TRUE(status->item_count_label()->text().isEmpty());

  const QString target = folder.filePath(QStringLiteral("merged.pst"));
  ASSERT_TRUE(QFile::exists(target));
  // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
  // findings.
  EXPECT_EQ(pst::CheckPst(target.toStdString()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorvane::testing
