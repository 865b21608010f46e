// The status page as the merge's display: updates from a real worker thread, the log's lines
// and colours, completion for each outcome, the password prompt, and teardown during a run.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextBlock>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "wizard/ui_call.h"
#include "wizard_fixture.h"

namespace zorvane::testing {
namespace {

TEST(CompletionTextTest, EachOutcomeHasItsText) {
  EXPECT_EQ(CompletionText(MergeOutcome::kMerged),
            QStringLiteral("PST files have been merged successfully."));
  EXPECT_EQ(CompletionText(MergeOutcome::kStopped), QStringLiteral("Process stop by user."));
  EXPECT_EQ(CompletionText(MergeOutcome::kTargetNotCreated),
            QStringLiteral("PST files have not been merged. Please see the log."));
  EXPECT_EQ(CompletionText(MergeOutcome::kMergedWithErrors),
            QStringLiteral("PST files have been merged with errors. Please see the log."));
}

class StatusPageTest : public WizardTest {
 protected:
  CDlgStatusPage* page() { return sheet->status_page(); }

  // The log's lines with their colours, one entry per text block.
  std::vector<std::pair<QString, QColor>> LogLines() {
    std::vector<std::pair<QString, QColor>> lines;
    for (QTextBlock block = page()->log()->document()->begin(); block.isValid();
         block = block.next()) {
      QColor colour;
      for (auto it = block.begin(); !it.atEnd(); ++it)
        colour = it.fragment().charFormat().foreground().color();
      lines.emplace_back(block.text(), colour);
    }
    return lines;
  }
};

TEST_F(StatusPageTest, WorkerUpdatesReachTheControlsAndCompletionResetsThem) {
  std::atomic<bool> release{false};
  std::thread::id worker_thread;
  page()->SetMergeRun([&](const MergeRunContext& run) {
    worker_thread = std::this_thread::get_id();
    run.display->SetSourcesBar(0);
    run.display->SetSourceLabel(u"/data/a.pst");
    run.display->SetFolderLabel(u"Inbox\\Sub \u00fc");
    run.display->SetItemCountLabel(u"3");
    run.display->SetFolderBar(250);  // beyond the range: shown full
    run.display->SetSourcesBar(50);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return MergeOutcome::kMerged;
  });
  WalkToStatusPage();
  ASSERT_TRUE(PumpUntil([&] { return page()->sources_bar()->value() == 50; }));
  EXPECT_NE(worker_thread, std::this_thread::get_id());
  EXPECT_EQ(page()->source_label()->text(), QStringLiteral("/data/a.pst"));
  EXPECT_EQ(page()->folder_label()->text(), QStringLiteral("Inbox\\Sub \u00fc"));
  EXPECT_EQ(page()->item_count_label()->text(), QStringLiteral("3"));
  EXPECT_EQ(page()->folder_bar()->value(), 100);
  EXPECT_EQ(page()->source_list(),
            (std::vector<std::u16string>{first.toStdU16String(), second.toStdU16String()}));
  ASSERT_NE(page()->options(), nullptr);
  EXPECT_EQ(page()->options()->StoreName, u"Merged Store");

  release = true;
  ASSERT_TRUE(WaitForIdle());
  EXPECT_TRUE(page()->source_label()->text().isEmpty());
  EXPECT_TRUE(page()->folder_label()->text().isEmpty());
  EXPECT_TRUE(page()->item_count_label()->text().isEmpty());
  EXPECT_EQ(page()->sources_bar()->value(), 100);
  EXPECT_EQ(page()->folder_bar()->value(), 100);
}

TEST_F(StatusPageTest, LogLinesKeepTheirColoursAndTheFirstHasNoLineFeed) {
  page()->SetMergeRun([](const MergeRunContext& run) {
    run.display->AppendLog(u"Start Process : /data/a.pst", engine::kLogGreen);
    run.display->AppendLog(u"Can not open PST File.", engine::kLogRed);
    run.display->AppendLog(u"\rProcess Start Folder : Inbox", engine::kLogBlack);
    run.display->AppendLog(u"Process End Folder : Inbox", engine::kLogBlack);
    return MergeOutcome::kMergedWithErrors;
  });
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  const auto lines = LogLines();
  const QColor green(0, 159, 0), red(159, 0, 0), black(0, 0, 0);
  // The carriage return before a folder's first line shows as an empty line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::make_pair(QStringLiteral("Start Process : /data/a.pst"), green));
  EXPECT_EQ(lines[1], std::make_pair(QStringLiteral("Can not open PST File."), red));
  EXPECT_TRUE(lines[2].first.isEmpty());
  EXPECT_EQ(lines[3], std::make_pair(QStringLiteral("Process Start Folder : Inbox"), black));
  EXPECT_EQ(lines[4], std::make_pair(QStringLiteral("Process End Folder : Inbox"), black));
  EXPECT_EQ(dialogs.informed.last(),
            QStringLiteral("PST files have been merged with errors. Please see the log."));
  EXPECT_TRUE(page()->log()->isReadOnly());
}

TEST_F(StatusPageTest, TheLogFollowsItsNewestLine) {
  page()->SetMergeRun([](const MergeRunContext& run) {
    for (int line = 0; line < 200; ++line)
      run.display->AppendLog(u"Process End Folder : " + QString::number(line).toStdU16String(),
                             engine::kLogBlack);
    return MergeOutcome::kMerged;
  });
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  QScrollBar* bar = page()->log()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(StatusPageTest, WithoutAnEngineTheRunSaysNothingWasMerged) {
  InstallMergeRun({});
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(dialogs.informed.last(),
            QStringLiteral("PST files have not been merged. Please see the log."));
  EXPECT_EQ(LogLines().at(0).second, QColor(159, 0, 0));
}

TEST_F(StatusPageTest, AFailingRunStillCompletes) {
  page()->SetMergeRun(
      [](const MergeRunContext&) -> MergeOutcome { throw std::runtime_error("disk full"); });
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_TRUE(LogLines().at(0).first.contains(QStringLiteral("disk full")));
  EXPECT_EQ(dialogs.informed.last(),
            QStringLiteral("PST files have been merged with errors. Please see the log."));
}

TEST_F(StatusPageTest, PasswordPromptIsAskedOnTheUserInterfaceThread) {
  std::optional<std::u16string> answer;
  page()->SetMergeRun([&](const MergeRunContext& run) {
    answer = run.password_prompt->AskPassword(u"/data/protected.pst");
    return MergeOutcome::kMerged;
  });
  dialogs.password = QStringLiteral("s3cret");
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(dialogs.password_files, QStringList{QStringLiteral("/data/protected.pst")});
  EXPECT_EQ(dialogs.last_owner, page());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, u"s3cret");
  // The password never reaches the log.
  EXPECT_FALSE(page()->log()->toPlainText().contains(QStringLiteral("s3cret")));
}

TEST_F(StatusPageTest, ClosingThePagesDuringARunStopsTheWorker) {
  std::atomic<int> updates{0};
  std::atomic<bool> saw_stop{false};
  page()->SetMergeRun([&](const MergeRunContext& run) {
    while (!run.StopRequested()) {
      run.display->SetItemCountLabel(QString::number(++updates).toStdU16String());
    }
    saw_stop = true;
    return MergeOutcome::kStopped;
  });
  WalkToStatusPage();
  ASSERT_TRUE(PumpUntil([&] { return updates.load() > 20; }));
  sheet->DestroyPages();  // must return: the worker is asked to stop and let go of the page
  EXPECT_TRUE(saw_stop.load());
}

TEST(UiCallGateTest, ClosingReleasesAWaitingCaller) {
  QObject context;
  UiCallGate gate(&context);
  std::atomic<bool> returned{false};
  bool ran = true;
  std::thread worker([&] {
    ran = gate.Call([] {});
    returned = true;
  });
  // The call waits: this thread takes no events.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  gate.Close();
  worker.join();
  EXPECT_FALSE(ran);
  // A call queued before the close never runs after a re-open.
  gate.Open();
  QCoreApplication::processEvents();
  int value = 0;
  std::thread again([&] { gate.Call([&] { value = 7; }); });
  ASSERT_TRUE(PumpUntil([&] { return value == 7; }));
  again.join();
}

}  // namespace
}  // namespace zorvane::testing
