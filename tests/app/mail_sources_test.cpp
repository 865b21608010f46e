// Sources that are not PST files in the wizard, with the real store library and a real event
// loop: adding a large mbox keeps the window alive, counts its messages by folder and can be
// cancelled; a run that converts one shows how far the conversion has got and stops at Stop.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "tests/fakes/real_store_library.h"
#include "wizard_fixture.h"

namespace zorvane::testing {
namespace {

using namespace zorvane::wizard;  // NOLINT(google-build-using-namespace)

class MailSourcesTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    if (!fakes::RegisterRealStoreLibrary())
      GTEST_SKIP() << "the store library registers no session class in this build";
  }

  // An mbox of `count` plain messages; every tenth carries the Gmail label "Work".
  QString WriteMbox(const QString& name, int count) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray body = QByteArray("Some words of an ordinary message.\n").repeated(20);
    for (int i = 0; i < count; ++i) {
      QByteArray m =
          "From a@example.com Mon Mar  8 10:00:00 2021\nFrom: A <a@example.com>\n"
          "To: b@example.com\nSubject: message " +
          QByteArray::number(i) + "\nMessage-ID: <" + QByteArray::number(i) + "@example.com>\n";
      if (i % 10 == 0) m += "X-Gmail-Labels: Work,Important\n";
      m += "\n" + body + "\n";
      file.write(m);
    }
    return path;
  }

  CDlgSourcePage* page() { return sheet->source_page(); }
};

TEST_F(MailSourcesTest, AddingALargeMboxKeepsTheWindowAliveAndCountsItsMessagesByFolder) {
  const QString big = WriteMbox(QStringLiteral("big.mbox"), 30000);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(0);
  dialogs.files = {big};
  page()->OnAdd();
  ticker.stop();
  // The mbox was read through on another thread while this one went on serving its events.
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(dialogs.informed.isEmpty()) << dialogs.informed.join(u'\n').toStdString();
  ASSERT_EQ(page()->grid()->rowCount(), 1);
  EXPECT_EQ(page()->grid()->Text(0, CDlgSourcePage::kColumnKind), QStringLiteral("Mailbox (mbox)"));
  EXPECT_EQ(page()->grid()->Text(0, CDlgSourcePage::kColumnStore), QStringLiteral("big.mbox"));
  EXPECT_EQ(page()->grid()->Text(0, CDlgSourcePage::kColumnItems), QLocale().toString(30000));
  const SourceInfo* info = page()->Info(big);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->folders.size(), 2u);
  EXPECT_EQ(info->folders[0].path, QStringLiteral("big"));
  EXPECT_EQ(info->folders[0].items, 27000);
  EXPECT_EQ(info->folders[1].path, QStringLiteral("Work"));
  EXPECT_EQ(info->folders[1].items, 3000);
  EXPECT_EQ(info->size, QFileInfo(big).size());
}

TEST_F(MailSourcesTest, CancellingTheCheckOfASourceAddsNothing) {
  const QString big = WriteMbox(QStringLiteral("big.mbox"), 30000);
  bool found = false;
  // Runs in the check's own event loop, once the check has begun.
  QTimer::singleShot(0, [&] {
    auto* busy = page()->findChild<QProgressDialog*>(QStringLiteral("sourceCheckProgress"));
    if (busy == nullptr) return;
    if (auto* cancel = busy->findChild<QPushButton*>()) {
      found = true;
      cancel->click();
    }
  });
  dialogs.files = {big};
  page()->OnAdd();
  EXPECT_TRUE(found);
  EXPECT_EQ(page()->grid()->rowCount(), 0);
  EXPECT_EQ(page()->Info(big), nullptr);
  EXPECT_TRUE(dialogs.informed.isEmpty()) << dialogs.informed.join(u'\n').toStdString();
}

TEST_F(MailSourcesTest, UnreadableMailIsRefusedWithTheReason) {
  const QString text = folder.filePath(QStringLiteral("notes.txt"));
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("just some words, no headers\n");
  file.close();
  dialogs.files = {text};
  page()->OnAdd();
  EXPECT_EQ(page()->grid()->rowCount(), 0);
  ASSERT_EQ(dialogs.informed.size(), 1);
  EXPECT_TRUE(dialogs.informed[0].contains(text));
}

TEST_F(MailSourcesTest, ARunShowsTheConversionOfAnMboxAndStopsThereAtStop) {
  first = WriteMbox(QStringLiteral("small.mbox"), 20);
  second = WriteMbox(QStringLiteral("big.mbox"), 30000);
  WalkToStatusPage();
  CDlgStatusPage* status = sheet->status_page();
  ASSERT_TRUE(PumpUntil([&] {
    return status->folder_label()->text().startsWith(QStringLiteral("Reading big.mbox: "));
  })) << status->log()->toPlainText().toStdString();
  status->RequestStop();
  ASSERT_TRUE(WaitForCompletions(1)) << status->log()->toPlainText().toStdString();
  EXPECT_TRUE(dialogs.informed.contains(
      QString::fromStdU16String(engine::CompletionTextFor(engine::MergeOutcome::kStopped))))
      << dialogs.informed.join(u'\n').toStdString();
  // The first source was merged whole before the second was begun.
  EXPECT_TRUE(status->log()->toPlainText().contains(QStringLiteral("small.mbox")));
}

TEST_F(MailSourcesTest, AWholeRunOfTwoMboxesSucceeds) {
  first = WriteMbox(QStringLiteral("one.mbox"), 12);
  second = WriteMbox(QStringLiteral("two.mbox"), 30);
  WalkToStatusPage();
  ASSERT_TRUE(WaitForCompletions(1)) << sheet->status_page()->log()->toPlainText().toStdString();
  EXPECT_TRUE(dialogs.informed.contains(
      QString::fromStdU16String(engine::CompletionTextFor(engine::MergeOutcome::kSuccess))))
      << sheet->status_page()->log()->toPlainText().toStdString();
  EXPECT_TRUE(QFileInfo::exists(TargetPath()));
}

}  // namespace
}  // namespace zorvane::testing
