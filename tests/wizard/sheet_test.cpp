// The wizard sheet's navigation: states, transitions, captions, button visibility and places,
// the steps panel, and message 1314.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "kit/window_message.h"
#include "wizard/program_messages.h"
#include "wizard_fixture.h"

namespace zorvane::testing {
namespace {

using namespace zorvane::wizard;  // NOLINT(google-build-using-namespace)

class SheetTest : public WizardTest {
 protected:
  QRect Place(QPushButton* button) const { return button->geometry(); }
  // The offset runs from the sheet's right edge to the button's left edge. The places used are 110
  // apart: 110 is the rightmost, then 220 and 330.
  QRect ButtonAt(int right_offset) const {
    return QRect(kWidth - right_offset, kHeight - 40, CKXMainSheet::kButtonWidth,
                 CKXMainSheet::kButtonHeight);
  }
};

// Checks the state before any action: the source page alone is visible, and Next has the rightmost
// place because Stop is hidden.
TEST_F(SheetTest, OpensOnTheSourcePageWithOnlyNextShown) {
  EXPECT_TRUE(sheet->source_page()->isVisible());
  EXPECT_FALSE(sheet->options_page()->isVisible());
  EXPECT_FALSE(sheet->status_page()->isVisible());
  EXPECT_EQ(sheet->NextCaption(), QStringLiteral("Next>>"));
  EXPECT_TRUE(sheet->next_button()->isVisible());
  EXPECT_FALSE(sheet->back_button()->isVisible());
  EXPECT_FALSE(sheet->stop_button()->isVisible());
  EXPECT_EQ(panel.CurrentStep(), 1);
  EXPECT_EQ(Place(sheet->next_button()), ButtonAt(110));
  // Every page fills the area between the bands.
  for (QWidget* page : std::initializer_list<QWidget*>{sheet->source_page(), sheet->options_page(),
                                                       sheet->status_page()})
    EXPECT_EQ(page->geometry(), QRect(5, 10, kWidth - 10, kHeight - 90));
}

// Tries Next with no file, with one and with two. The first two tries must leave the sheet on page
// 0; only the third goes on.
TEST_F(SheetTest, SourcePageKeepsTheWizardUntilTwoFilesAreListed) {
  sheet->OnNext();
  EXPECT_EQ(sheet->current_page(), 0);
  EXPECT_EQ(panel.CurrentStep(), 1);
  EXPECT_EQ(dialogs.informed, QStringList{QStringLiteral("Please add at least two PST files")});

  dialogs.files = {first};
  sheet->source_page()->OnAdd();
  sheet->OnNext();
  EXPECT_EQ(sheet->current_page(), 0);

  dialogs.files = {second};
  sheet->source_page()->OnAdd();
  sheet->OnNext();
  EXPECT_EQ(sheet->current_page(), 1);
  EXPECT_TRUE(sheet->options_page()->isVisible());
  EXPECT_FALSE(sheet->source_page()->isVisible());
  EXPECT_TRUE(sheet->back_button()->isVisible());
  EXPECT_FALSE(sheet->stop_button()->isVisible());
  EXPECT_EQ(panel.CurrentStep(), 2);
  EXPECT_EQ(Place(sheet->next_button()), ButtonAt(110));
  // Stop is still hidden on this page, so Next keeps the rightmost place and Back stands beside
  // it.
  EXPECT_EQ(Place(sheet->back_button()), ButtonAt(220));
}

TEST_F(SheetTest, WholeRunThroughTheStatesAndBackToTheStart) {
  // Slows the items down, so that the run lasts long enough for its running state to be seen.
  sources.PaceItems(std::chrono::milliseconds(20));
  WalkToStatusPage();
  // Running: the page shows at once; the run starts when the posted 1315 is handled.
  EXPECT_EQ(sheet->NextCaption(), QStringLiteral("Finish"));
  EXPECT_EQ(panel.CurrentStep(), 3);
  // Stop now takes the rightmost place, which moves Next from 110 to 220 and Back from 220 to 330.
  EXPECT_EQ(Place(sheet->stop_button()), ButtonAt(110));
  EXPECT_EQ(Place(sheet->next_button()), ButtonAt(220));
  EXPECT_EQ(Place(sheet->back_button()), ButtonAt(330));
  // Pumping events lets the posted message be handled; before that the page is visible but nothing
  // runs.
  ASSERT_TRUE(PumpUntil([&] { return sheet->status_page()->IsRunning(); }));
  // During a run Stop is the only way out, and the end of the run turns all three buttons round.
  EXPECT_FALSE(sheet->back_button()->isEnabled());
  EXPECT_FALSE(sheet->next_button()->isEnabled());
  EXPECT_TRUE(sheet->stop_button()->isEnabled());

  // Finished.
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(dialogs.informed.last(), QStringLiteral("PST files have been merged successfully."));
  EXPECT_TRUE(sheet->back_button()->isEnabled());
  EXPECT_TRUE(sheet->next_button()->isEnabled());
  EXPECT_FALSE(sheet->stop_button()->isEnabled());

  // Finish -> Sources, the list kept.
  sheet->OnNext();
  EXPECT_EQ(sheet->current_page(), 0);
  EXPECT_EQ(sheet->NextCaption(), QStringLiteral("Next>>"));
  EXPECT_FALSE(sheet->back_button()->isVisible());
  EXPECT_FALSE(sheet->stop_button()->isVisible());
  EXPECT_EQ(panel.CurrentStep(), 1);
  EXPECT_EQ(sheet->source_page()->grid()->rowCount(), 2);
}

// Running twice from the same sheet must give two success messages but only one run's worth of
// log.
TEST_F(SheetTest, BackFromFinishedAndNextRunsAgainWithAFreshLog) {
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  const int lines_after_first = sheet->status_page()->log()->document()->blockCount();

  sheet->OnBack();
  EXPECT_EQ(sheet->current_page(), 1);
  EXPECT_EQ(panel.CurrentStep(), 2);
  sheet->OnNext();
  ASSERT_EQ(sheet->current_page(), 2);
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_EQ(dialogs.informed.count(QStringLiteral("PST files have been merged successfully.")), 2);
  // The same input gives the same number of lines, so an equal count shows that the second run
  // replaced the log. Had it been added to the first, the count would have grown.
  EXPECT_EQ(sheet->status_page()->log()->document()->blockCount(), lines_after_first);
}

TEST_F(SheetTest, StopAsksAndOnlyYesStopsTheRun) {
  // Keeps the run from finishing by itself, so it is sure to be still going when the question is
  // answered.
  sources.HoldUntilStopped([this] { return sheet->status_page()->StopRequested(); });
  WalkToStatusPage();
  ASSERT_TRUE(PumpUntil([&] { return sheet->status_page()->IsRunning(); }));

  // The first answer is no: the question is asked, but the run goes on and no stop is noted.
  dialogs.confirm_answers = {false};
  sheet->OnStop();
  EXPECT_EQ(dialogs.asked,
            QStringList{QStringLiteral("Are you sure you want to stop current process?")});
  EXPECT_FALSE(sheet->status_page()->StopRequested());
  EXPECT_TRUE(sheet->status_page()->IsRunning());

  dialogs.confirm_answers = {true};
  sheet->OnStop();
  // The run may already have ended by the time OnStop returns, and its end clears the request, so
  // either state is right here.
  EXPECT_TRUE(sheet->status_page()->StopRequested() || !sheet->status_page()->IsRunning());
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(dialogs.informed.last(), QStringLiteral("Process stop by user."));
  EXPECT_FALSE(sheet->status_page()->StopRequested());
}

TEST_F(SheetTest, StopOutsideARunAsksNothing) {
  sheet->OnStop();
  EXPECT_TRUE(dialogs.asked.isEmpty());
}

// The panel counts its repaints, and an unchanged count shows that the steps were not drawn again
// for nothing.
TEST_F(SheetTest, BackOnTheSourcePageDoesNothing) {
  const int repaints = panel.repaints;
  sheet->OnBack();
  EXPECT_EQ(sheet->current_page(), 0);
  EXPECT_EQ(panel.repaints, repaints);
}

// The message answers 1 for a refused page and 0 for one that was shown. After the refusal both
// the current and the shown page must still be 0.
TEST_F(SheetTest, ShowPageMessageWithMinusOneIsRefused) {
  EXPECT_EQ(kit::SendWindowMessage(sheet.get(), UWM_SHOW_PAGE, -1), 1);
  EXPECT_EQ(sheet->current_page(), 0);
  EXPECT_EQ(sheet->shown_page(), 0);
  EXPECT_EQ(kit::SendWindowMessage(sheet.get(), UWM_SHOW_PAGE, 1), 0);
  EXPECT_EQ(sheet->shown_page(), 1);
}

// After the first call the page pointers are null, so the second call and the calls that follow
// have to cope without pages.
TEST_F(SheetTest, DestroyPagesTwiceIsHarmless) {
  sheet->DestroyPages();
  sheet->DestroyPages();
  EXPECT_EQ(sheet->source_page(), nullptr);
  EXPECT_FALSE(sheet->IsRunning());
  sheet->OnNext();  // no page to ask: stays
  EXPECT_EQ(sheet->current_page(), 0);
}

TEST_F(SheetTest, EnterIsNextAndTheButtonsHaveMnemonics) {
  // The ampersand marks the mnemonic letter and belongs to the button text only; NextCaption()
  // gives the caption without it.
  EXPECT_EQ(sheet->back_button()->text(), QStringLiteral("<<&Back"));
  EXPECT_EQ(sheet->next_button()->text(), QStringLiteral("&Next>>"));
  EXPECT_EQ(sheet->stop_button()->text(), QStringLiteral("&Stop"));
  EXPECT_TRUE(sheet->next_button()->isDefault());
  // Two files must be listed, or Next would be refused and the key would seem to do nothing.
  AddBothFiles();
  // Enter on the page (here on its Add button) goes on, as the default button does.
  sheet->source_page()->add_button()->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // The key goes straight to the sheet, so what is tested is the sheet's own handling of Enter.
  QCoreApplication::sendEvent(sheet.get(), &enter);
  EXPECT_EQ(sheet->current_page(), 1);
  EXPECT_EQ(dialogs.files.size(), 2);
}

}  // namespace
}  // namespace zorvane::testing
