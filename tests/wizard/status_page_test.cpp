// The status page running the real merge job against the fake store library: updates from the
// job's worker reach the controls, the log's lines and colours, completion for each outcome,
// the password prompt, and teardown during a run.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <atomic>
#include <thread>

#include "com/registry.h"
#include "engine/transfer_rate.h"
#include "store/dispids.h"
#include "wizard/ui_call.h"
#include "wizard_fixture.h"

namespace zorvane::testing {
namespace {

using namespace zorvane::wizard;  // NOLINT(google-build-using-namespace)

using fakes::FakeKind;

TEST(BytesDoneTest, SourcesDoneAndTheShareOfTheCurrentOne) {
  const std::vector<std::int64_t> sizes = {100, 300};
  const struct {
    std::int64_t started;
    std::int32_t bar;
    bool folder_begun;
    std::int32_t total, done;
    double item_share;
    std::int64_t expected;
  } cases[] = {
      {0, 0, false, 0, 0, 0.0, 0},      // nothing begun
      {1, 0, false, 4, 3, 0.5, 0},      // the counts are still the last source's
      {1, 0, true, 4, 2, 0.5, 37},      // one folder and half the next of four
      {1, 0, true, 4, 0, 0.0, 0},       // no folder done yet
      {2, 50, false, 4, 4, 1.0, 100},   // the second begins after the whole first
      {2, 50, true, 3, 3, 1.0, 400},    // the whole second one too
      {2, 100, false, 0, 0, 0.0, 400},  // a full bar means every byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::EstimateBytesDone(sizes, c.started, c.bar, c.folder_begun, c.total, c.done,
                                        c.item_share),
              c.expected)
        << c.started << " " << c.done;
  }
  EXPECT_DOUBLE_EQ(engine::ItemCounterShare("Process \"5\" Items From \"20\""), 0.25);
  EXPECT_EQ(engine::FormatBytes(2048), "2.0 kB");
  EXPECT_EQ(engine::FormatDuration(3723), "1:02:03");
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

  const QColor green{0, 159, 0};
  const QColor red{159, 0, 0};
  const QColor black{0, 0, 0};
};

TEST_F(StatusPageTest, MidRunTheControlsShowTheJobAndCompletionResetsThem) {
  // Held at the second item of the second source's Inbox.
  sources.HoldUntilStopped([this] { return page()->StopRequested(); }, 9 + 1);
  WalkToStatusPage();
  ASSERT_TRUE(PumpUntil([&] { return sources.held(); }));
  ASSERT_TRUE(PumpUntil([&] { return page()->sources_bar()->value() == 50; }));
  EXPECT_TRUE(page()->IsRunning());
  EXPECT_EQ(page()->source_label()->text(), second);
  EXPECT_EQ(page()->folder_label()->text(), QStringLiteral("Inbox"));
  EXPECT_EQ(page()->item_count_label()->text(), QStringLiteral("Process \"1\" Items From \"3\""));
  EXPECT_EQ(page()->source_list(),
            (std::vector<std::u16string>{first.toStdU16String(), second.toStdU16String()}));
  ASSERT_NE(page()->options(), nullptr);
  EXPECT_EQ(page()->options()->StoreName, u"Merged Store");
  EXPECT_FALSE(sheet->back_button()->isEnabled());
  EXPECT_FALSE(sheet->next_button()->isEnabled());
  EXPECT_TRUE(sheet->stop_button()->isEnabled());
  // The first source (2,048 bytes) is done, the second under way: bytes of their 6,144.
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^2\.\d kB of 6\.1 kB .*MB/s)"))
                  .match(page()->rate_label()->text())
                  .hasMatch())
      << page()->rate_label()->text().toStdString();
  EXPECT_EQ(page()->sources_bar()->text(), QStringLiteral("50%"));

  page()->RequestStop();
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(dialogs.informed.last(), QStringLiteral("Process stop by user."));
  EXPECT_TRUE(page()->source_label()->text().isEmpty());
  EXPECT_TRUE(page()->folder_label()->text().isEmpty());
  EXPECT_TRUE(page()->item_count_label()->text().isEmpty());
  EXPECT_EQ(page()->sources_bar()->value(), 100);
  EXPECT_EQ(page()->folder_bar()->value(), 100);
  EXPECT_FALSE(page()->StopRequested());
  // What was copied before the stop stays in the new file: the whole first source and the item
  // under way.
  fakes::FakeStore* target = sources.library.FindStore(TargetPath().toStdU16String());
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->Root->Find(u"First/Inbox/Projects"), nullptr);
  EXPECT_EQ(target->Root->Find(u"First/Contacts")->Items.size(), 3u);
  ASSERT_NE(target->Root->Find(u"Second/Inbox"), nullptr);
  EXPECT_EQ(target->Root->Find(u"Second/Inbox")->Items.size(), 2u);
  EXPECT_EQ(target->Root->Find(u"Second/Contacts"), nullptr);
}

TEST_F(StatusPageTest, LogLinesKeepTheirColoursAndTheFirstHasNoLineFeed) {
  AddBothFiles();
  sheet->OnNext();
  FillOptions();
  // The first source was fine when it was added; it fails when the merge opens it.
  sources.library.FailCall(
      fakes::FailMethod(FakeKind::kSession, store::dispid::kSessionOpenOrCreateStore)
          .On(first.toStdU16String())
          .WithMessage(u"The file is damaged."));
  sheet->OnNext();
  ASSERT_TRUE(WaitForCompletions(1));
  auto lines = LogLines();
  // The carriage return before a folder's first line shows as an empty line (it has no text,
  // so no colour). The new file is named before the first source starts.
  std::vector<std::pair<QString, QColor>> expected = {
      {QStringLiteral("Advanced Options : None"), black},
      {QStringLiteral("New PST file: ") + TargetPath(), green},
      {QStringLiteral("Start Process : ") + first, green},
      {QStringLiteral("The file is damaged."), red},
      {QStringLiteral("Start Process : ") + second, green},
      {QString(), QColor()},
      {QStringLiteral("Process Start Folder : Inbox"), black},
      {QStringLiteral("Process End Folder : Inbox"), black},
      {QString(), QColor()},
      {QStringLiteral("Process Start Folder : Inbox\\Projects"), black},
      {QStringLiteral("Process End Folder : Inbox\\Projects"), black},
      {QString(), QColor()},
      {QStringLiteral("Process Start Folder : Contacts"), black},
      {QStringLiteral("Process End Folder : Contacts"), black},
      {QStringLiteral("Summary"), green},
      {QStringLiteral("Items copied : 9"), black},
      {QStringLiteral("Items not copied : 0"), black},
      {QStringLiteral("Items damaged : 0"), black},
      {QStringLiteral("Items filtered : 0"), black},
      {QStringLiteral("Duplicates skipped : 0"), black},
      {QStringLiteral("Sources not opened : 1"), red},
  };
  ASSERT_GE(lines.size(), expected.size() + 3);
  // Then the time taken, the size and the file written.
  EXPECT_TRUE(lines[expected.size()].first.startsWith(QStringLiteral("Time taken : 0:00:")));
  EXPECT_TRUE(lines[expected.size() + 1].first.startsWith(QStringLiteral("Size : ")));
  EXPECT_EQ(lines[expected.size() + 2].first, QStringLiteral("File written : ") + TargetPath());
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(dialogs.informed.last(),
            QStringLiteral("PST files have been merged with errors. Please see the log."));
  EXPECT_TRUE(page()->log()->isReadOnly());
}

TEST_F(StatusPageTest, TheLogFollowsItsNewestLine) {
  fakes::FakeFolder* inbox =
      sources.library.FindStore(first.toStdU16String())->Root->Find(u"Inbox");
  for (int folder = 0; folder < 80; ++folder)
    inbox->AddFolder(u"Folder " + QString::number(folder).toStdU16String());
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  QScrollBar* bar = page()->log()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(StatusPageTest, TheLogKeepsTheReadersPlaceUntilTheyScrollBackToTheEnd) {
  QTextEdit* log = page()->log();
  const auto add = [&](int count) {
    for (int i = 0; i < count; ++i) page()->AppendLog(u"\nline", engine::kLogBlack);
  };
  add(200);
  QScrollBar* bar = log->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // Focus does not matter (it moves to the log once the buttons are disabled).
  log->setFocus();
  add(5);
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(bar->maximum() / 2);
  const int reading = bar->value();
  add(20);
  EXPECT_EQ(bar->value(), reading);
  bar->setValue(bar->maximum());
  add(20);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(page()->LastLogLineVisible() || !page()->isVisible());
}

TEST_F(StatusPageTest, TheEndOffersTheFolderAndTheLogAsHtmlOrText) {
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_TRUE(page()->open_folder_button()->isEnabled());
  EXPECT_TRUE(page()->save_log_button()->isEnabled());
  EXPECT_EQ(page()->TargetFolder(), folder.path());
  EXPECT_EQ(page()->sources_bar()->text(), QStringLiteral("100%"));
  const struct {
    const char* name;
    const char* filter;
    bool html;
  } cases[] = {
      {"log.html", "", true},
      {"log.txt", "", false},
      {"log", "Text files (*.txt)", false},
      {"log2", "HTML files (*.html *.htm)", true},
  };
  for (const auto& c : cases) {
    const QString path = folder.filePath(QString::fromLatin1(c.name));
    dialogs.save_file = path;
    dialogs.save_filter = QString::fromLatin1(c.filter);
    page()->OnSaveLog();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << c.name;
    const QString content = QString::fromUtf8(saved.readAll());
    EXPECT_EQ(content.contains(QStringLiteral("<html")), c.html) << c.name;
    EXPECT_TRUE(content.contains(QStringLiteral("Items copied : 18"))) << c.name;
    EXPECT_EQ(saved.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0) << c.name;
  }
  EXPECT_TRUE(dialogs.informed.size() == 1);

  // A log that cannot be written says so.
  dialogs.save_file = folder.filePath(QStringLiteral("no/such/folder/log.txt"));
  page()->OnSaveLog();
  ASSERT_EQ(dialogs.informed.size(), 2);
  EXPECT_TRUE(dialogs.informed.last().startsWith(QStringLiteral("The log could not be saved")));

  // No file manager: the user learns which folder could not be opened.
  page()->SetOpenHandler("false");
  page()->OnOpenFolder();
  ASSERT_TRUE(PumpUntil([&] { return dialogs.informed.size() == 3; }, 5000));
  EXPECT_TRUE(dialogs.informed.last().contains(folder.path()));
}

TEST_F(StatusPageTest, AnInactiveWindowIsToldThatTheRunHasEnded) {
  page()->SetNotifier(QStringLiteral("true"));
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  // The user was in this window: nothing to tell.
  EXPECT_EQ(page()->notifications(), host.isActiveWindow() ? 0 : 1);

  QWidget other;
  other.show();
  other.activateWindow();
  PumpUntil([&] { return other.isActiveWindow(); }, 2000);
  sheet->OnBack();
  sheet->OnNext();
  ASSERT_TRUE(WaitForCompletions(2));
  // Offscreen there is no tray: the notifier program is used.
  EXPECT_GE(page()->notifications(), 1);
}

TEST_F(StatusPageTest, WithoutTheStoreLibraryNothingIsMergedAndTheLogSaysWhy) {
  AddBothFiles();
  sheet->OnNext();
  FillOptions();
  com::UnregisterClass(store::kSessionProgId);
  sheet->OnNext();
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(dialogs.informed.last(),
            QStringLiteral("PST files have not been merged. Please see the log."));
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  // The first line states the advanced choices; the job's own lines follow.
  EXPECT_EQ(lines[0].first, QStringLiteral("Advanced Options : None"));
  EXPECT_EQ(lines[1].second, red);
  EXPECT_TRUE(lines[1].first.contains(QStringLiteral("Class not registered")))
      << lines[1].first.toStdString();
}

TEST_F(StatusPageTest, WithoutTheStoreLibraryNoSourceCanBeAdded) {
  com::UnregisterClass(store::kSessionProgId);
  dialogs.files = {first, second};
  sheet->source_page()->OnAdd();
  EXPECT_EQ(sheet->source_page()->grid()->rowCount(), 0);
  ASSERT_EQ(dialogs.informed.size(), 2);
  EXPECT_TRUE(dialogs.informed[0].contains(first));
  EXPECT_TRUE(dialogs.informed[0].contains(QStringLiteral("Class not registered")));
}

TEST_F(StatusPageTest, AProtectedSourceAsksItsPasswordInADialogOwnedByThePage) {
  sources.library.FindStore(second.toStdU16String())->Password = u"s3cret";
  std::vector<std::int32_t> owners;
  sources.library.SetPasswordPrompt([&](std::int32_t owner) -> std::optional<std::u16string> {
    // Added while the password was known elsewhere (it is not remembered here): the run asks.
    if (owner == kSourceCheckOwnerWindow) return u"s3cret";
    owners.push_back(owner);
    return CDlgStatusPage::AskPasswordOfRunningPage(second.toStdU16String());
  });
  dialogs.password = QStringLiteral("s3cret");
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(owners, std::vector<std::int32_t>{CDlgStatusPage::kOwnerWindow});
  EXPECT_EQ(dialogs.password_files, QStringList{second});
  EXPECT_EQ(dialogs.last_owner, page());
  EXPECT_EQ(dialogs.informed.last(), QStringLiteral("PST files have been merged successfully."));
  // The password never reaches the log.
  EXPECT_FALSE(page()->log()->toPlainText().contains(QStringLiteral("s3cret")));

  // Declined: the source is refused with the library's text; the run goes on.
  dialogs.password.reset();
  sheet->OnBack();
  sheet->OnNext();
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_TRUE(page()->log()->toPlainText().contains(
      QString::fromStdU16String(std::u16string(fakes::kFakePasswordError))));
  EXPECT_EQ(dialogs.informed.last(),
            QStringLiteral("PST files have been merged with errors. Please see the log."));
}

TEST_F(StatusPageTest, ClosingThePagesDuringARunStopsTheWorker) {
  sources.library.FindStore(first.toStdU16String())->Root->Find(u"Inbox")->AddItems(5000);
  sources.PaceItems(std::chrono::milliseconds(1));
  WalkToStatusPage();
  ASSERT_TRUE(PumpUntil([&] {
    return page()->item_count_label()->text().startsWith(QStringLiteral("Process \"20\""));
  }));
  sheet->DestroyPages();  // must return: the job is asked to stop and lets go of the page
  fakes::FakeStore* target = sources.library.FindStore(TargetPath().toStdU16String());
  ASSERT_NE(target, nullptr);
  EXPECT_LT(target->Root->Find(u"First/Inbox")->Items.size(), 5003u);
  EXPECT_EQ(target->Root->Find(u"Second"), nullptr);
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
