// The advanced choices: their one-line summary and what they set in the merge's record, how
// they are remembered (in a settings file only its owner can read), the refusals of a file to
// add to, the three password tries of a protected source, the Advanced dialog on the options
// page, and the preview's dry run against the fake store library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTreeWidgetItemIterator>

#include "kit/settings.h"
#include "wizard/advanced_choices.h"
#include "wizard/advanced_dialog.h"
#include "wizard/source_check.h"
#include "wizard_fixture.h"

namespace zorvane::testing {
namespace {

using namespace zorvane::wizard;  // NOLINT(google-build-using-namespace)

// Each row is checked twice, as the summary text and as the fields ApplyTo writes. The record
// starts with the password "old" and ApplyTo is given "pw", so that keeping, replacing and
// clearing the password can be told apart.
TEST(AdvancedChoicesTest, SummaryAndRecordFollowEachChoice) {
  // Builds default choices with one change made to them, so that a row states just what differs
  // from the default.
  const auto with = [](auto change) {
    AdvancedChoices choices;
    change(choices);
    return choices;
  };
  const struct {
    AdvancedChoices choices;
    const char* summary;
  } cases[] = {
      {AdvancedChoices(), "None"},
      {with([](AdvancedChoices& c) { c.skip_duplicates = true; }), "Skip duplicates"},
      {with([](AdvancedChoices& c) { c.limit_size = true; }), "At most 50 GB a file"},
      {with(
           [](AdvancedChoices& c) { c.only_kinds = engine::ItemKindMail | engine::ItemKindTasks; }),
       "Only mail, tasks"},
      {with([](AdvancedChoices& c) {
         // The summary says "from" for the first date and "before" for the second: the first day
         // is included, the last one is not. In the record both become midnight UTC.
         c.after = QDate(2024, 1, 1);
         c.before = QDate(2025, 1, 1);
       }),
       "From 2024-01-01; before 2025-01-01"},
      {with([](AdvancedChoices& c) { c.excluded_folders = {QStringLiteral("Deleted Items")}; }),
       "Leave out \"Deleted Items\""},
      {with([](AdvancedChoices& c) {
         c.excluded_folders = {QStringLiteral("A"), QStringLiteral("B/C")};
       }),
       "Leave out 2 folders"},
      {with([](AdvancedChoices& c) { c.protect = true; }), "Password-protected"},
      // Adding to a file: no size limit and no new password, whatever else was ticked.
      {with([](AdvancedChoices& c) {
         // All three are set on purpose: the summary must name the file alone, MaxSize must stay 0
         // and the password must stay "old".
         c.into_path = QStringLiteral("/srv/old.pst");
         c.limit_size = true;
         c.protect = true;
       }),
       "Add to old.pst"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.choices.Summary(), QString::fromLatin1(c.summary));
    engine::MergeOptions options;
    options.Password = u"old";
    c.choices.ApplyTo(options, u"pw");
    EXPECT_EQ(options.SkipDuplicates, c.choices.skip_duplicates) << c.summary;
    // No row changes max_size_gb, so a ticked limit stands for the default of 50 GB, which has to
    // equal the engine's own constant.
    EXPECT_EQ(options.MaxSize, c.choices.limit_size && c.choices.into_path.isEmpty()
                                   ? engine::kOutlookDefaultPstLimit
                                   : 0u)
        << c.summary;
    EXPECT_EQ(options.OnlyKinds, c.choices.only_kinds) << c.summary;
    // The one row with dates uses these two days, so fixed strings are enough; a row with other
    // dates would need its own expected values.
    EXPECT_EQ(options.After, c.choices.after.isValid() ? u"2024-01-01T00:00:00Z" : u"");
    EXPECT_EQ(options.Before, c.choices.before.isValid() ? u"2025-01-01T00:00:00Z" : u"");
    EXPECT_EQ(options.ExcludedFolders.size(),
              static_cast<std::size_t>(c.choices.excluded_folders.size()));
    EXPECT_EQ(options.IntoPath, c.choices.into_path.toStdU16String());
    EXPECT_FALSE(options.DryRun);
    // The existing file keeps its own password; a new file gets one only when asked for.
    const std::u16string password = !c.choices.into_path.isEmpty() ? u"old"
                                    : c.choices.protect            ? u"pw"
                                                                   : u"";
    EXPECT_EQ(options.Password, password) << c.summary;
  }
}

// Saves a set of choices, loads it into a new object and compares the two as a whole, then looks
// at the settings file itself for its permissions.
TEST(AdvancedChoicesTest, AreRememberedInAPrivateSettingsFileWithoutThePassword) {
  QTemporaryDir folder;
  const QString pst = folder.filePath(QStringLiteral("old.pst"));
  // The file has to exist, because Load drops a path that no longer leads to one.
  WriteFile(pst, 10);
  AdvancedChoices choices;
  choices.skip_duplicates = true;
  // Differs from the default of 50, so a size lost between Save and Load would show in the
  // comparison.
  choices.max_size_gb = 20;
  choices.limit_size = true;
  choices.after = QDate(2023, 5, 6);
  choices.only_kinds = engine::ItemKindContacts;
  choices.excluded_folders = {QStringLiteral("Inbox/Old")};
  choices.into_path = pst;
  choices.protect = true;
  choices.Save();
  AdvancedChoices loaded = AdvancedChoices::Load();
  EXPECT_FALSE(loaded.protect);  // typed anew each time, with its password
  // The flag is not restored by Load, so it is set by hand to let the comparison cover the
  // remaining fields.
  loaded.protect = true;
  EXPECT_EQ(loaded, choices);

  // A file to add to that has gone is no longer chosen.
  QFile::remove(pst);
  EXPECT_TRUE(AdvancedChoices::Load().into_path.isEmpty());

  QSettings settings;
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(settings.fileName()).constData(), &info), 0);
  // The mask leaves the nine permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile file(settings.fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("pw"));
}

// The first write makes sure the file exists, chmod then opens it to others, and the second write
// has to bring it back to 0600. This covers a settings file that was already there with wider
// permissions, not just one newly created.
TEST(SettingsFileTest, IsMadePrivateWhenItWasOpenToOthers) {
  QSettings settings;
  kit::WriteSetting(QStringLiteral("Test/Key"), 1);
  const QByteArray path = QFile::encodeName(settings.fileName());
  ASSERT_EQ(::chmod(path.constData(), 0644), 0);
  kit::WriteSetting(QStringLiteral("Test/Key"), 2);
  struct stat info {};
  ASSERT_EQ(::stat(path.constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Goes through the ways a path can be unfit: missing, a folder, not a PST file, the ANSI format,
// not writable, and already among the sources. An empty reason means that the file is accepted.
TEST(IntoFileTest, FilesThatCannotBeAddedToAreRefusedWithAReason) {
  QTemporaryDir folder;
  const auto write = [&](const char* name, const QByteArray& bytes) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  };
  // The length is passed because the bytes contain zeros, at which a plain C string would end. The
  // two headers differ only in the byte at offset 10, and that alone must make the second one be
  // refused as ANSI.
  QByteArray unicode("!BDN\0\0\0\0\0\0\x17\0", 12);
  QByteArray ansi("!BDN\0\0\0\0\0\0\x0e\0", 12);
  const QString good = write("good.pst", unicode);
  const QString old = write("old.pst", ansi);
  const QString text = write("notes.pst", "just text");
  const QString locked = write("locked.pst", unicode);
  ::chmod(QFile::encodeName(locked).constData(), 0444);
  // The same good file is used both ways: refused while it is listed here as a source, and
  // accepted at the end of the test when the list is empty.
  const std::vector<SourceTree> sources = {{good, {}}};
  // Root may write to a file whatever its mode, so the read-only row expects acceptance when the
  // tests run as root.
  const struct {
    QString path;
    const char* reason;  // empty: accepted
  } cases[] = {
      {folder.filePath(QStringLiteral("missing.pst")), "There is no PST file to add to"},
      {folder.path(), "This is a folder"},
      {text, "This is not a PST file"},
      {old, "An ANSI PST file"},
      {locked, ::geteuid() == 0 ? "" : "You have no permission to write"},
      {good, "The PST file to add to is also a source"},
  };
  for (const auto& c : cases) {
    const QString reason = AdvancedDialog::IntoProblem(c.path, sources);
    if (*c.reason == '\0') {
      EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
      continue;
    }
    // Only the start of the reason is compared, because the text also contains the path, which is
    // in a new folder on each run.
    EXPECT_TRUE(reason.startsWith(QString::fromLatin1(c.reason)))
        << c.path.toStdString() << ": " << reason.toStdString();
    if (*c.reason != '\0') {
      EXPECT_TRUE(reason.contains(c.path)) << reason.toStdString();
    }
  }
  EXPECT_TRUE(AdvancedDialog::IntoProblem(good, {}).isEmpty());
}

// Takes AskSourcePassword through three outcomes: right at the second try, wrong three times, and
// cancelled. The scripted dialogs supply the answers in order and keep the messages shown, so both
// the number of tries and what was said can be checked.
TEST(SourcePasswordTest, ThreeTriesEachWrongOneSaidAndTheRightOneRemembered) {
  ScriptedDialogs dialogs;
  // Takes the place of trying the password on a real file, so the path need not exist.
  const auto fits = [](const std::u16string& candidate) { return candidate == u"right"; };
  const std::u16string path = u"/srv/protected.pst";

  dialogs.password_answers = {QStringLiteral("no"), QStringLiteral("right")};
  EXPECT_EQ(AskSourcePassword(nullptr, path, fits), std::optional<std::u16string>(u"right"));
  // One wrong answer gives one message; the right one that follows adds none.
  EXPECT_EQ(dialogs.informed, QStringList{QStringLiteral("Wrong password")});
  EXPECT_EQ(RememberedSourcePassword(path), std::optional<std::u16string>(u"right"));
  // Known now: the prompt answers without asking.
  dialogs.password_files.clear();
  EXPECT_EQ(SourceCheckPrompt(path, fits), std::optional<std::u16string>(u"right"));
  EXPECT_TRUE(dialogs.password_files.isEmpty());
  // The remembered password is kept by path outside any object of this test, so it is dropped
  // before the same path is used again.
  ForgetSourcePassword(path);
  EXPECT_FALSE(RememberedSourcePassword(path).has_value());

  dialogs.informed.clear();
  // Four answers are ready and only three may be taken. The right one is last, so a fourth try
  // would succeed and return a value.
  dialogs.password_answers = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                              QStringLiteral("right")};
  EXPECT_FALSE(AskSourcePassword(nullptr, path, fits).has_value());
  EXPECT_EQ(dialogs.informed.size(), 3);
  EXPECT_EQ(dialogs.password_answers.size(), 1u);  // no fourth try
  // The last message also has to say what follows from the failed tries, not just that the
  // password was wrong.
  EXPECT_TRUE(dialogs.informed.last().contains(QStringLiteral("not added")));

  // Cancelled: nothing more is asked or said.
  dialogs.informed.clear();
  dialogs.password_answers = {std::nullopt};
  EXPECT_FALSE(AskSourcePassword(nullptr, path, fits).has_value());
  EXPECT_TRUE(dialogs.informed.isEmpty());
}

class AdvancedPageTest : public WizardTest {};

// Follows the choices from the options page through its tooltip into the merge record, and from
// there into the log of the finished run.
TEST_F(AdvancedPageTest, ThePagesChoicesReachTheRecordAndTheLogStatesThem) {
  AddBothFiles();
  sheet->OnNext();
  FillOptions();
  AdvancedChoices choices;
  choices.skip_duplicates = true;
  choices.excluded_folders = {QStringLiteral("Contacts")};
  sheet->options_page()->SetAdvanced(choices, {});
  // The parts are joined by semicolons and only the first keeps its capital: "Leave out" becomes
  // "leave out" when it comes second.
  EXPECT_EQ(sheet->options_page()->choices_label()->toolTip(),
            QStringLiteral("Advanced: Skip duplicates; leave out \"Contacts\""));
  sheet->OnNext();
  // The merge goes on after OnNext returns, so the log is read only once the run has completed.
  ASSERT_TRUE(WaitForCompletions(1));
  const engine::MergeOptions& options = sheet->options_page()->merge_options();
  EXPECT_TRUE(options.SkipDuplicates);
  ASSERT_EQ(options.ExcludedFolders.size(), 1u);
  const QString log = sheet->status_page()->log()->toPlainText();
  EXPECT_TRUE(log.startsWith(
      QStringLiteral("Advanced Options : Skip duplicates; leave out \"Contacts\"\n")));
  EXPECT_TRUE(log.contains(QStringLiteral("Folder Excluded : Contacts")));
  EXPECT_FALSE(
      QFileInfo(TargetPath()).exists() &&
      sources.library.FindStore(TargetPath().toStdU16String())->Root->Find(u"First/Contacts") !=
          nullptr);
}

// Covers the folder tree built from two sources, the checks made before the dialog closes, and the
// preview. The refusals and the accepted state share one dialog, so each step starts from what the
// step before it left behind.
TEST_F(AdvancedPageTest, TheDialogOffersTheSourcesFolderTreesAndPreviewsADryRun) {
  AddBothFiles();
  std::vector<SourceTree> trees;
  for (const QString& path : {first, second})
    trees.push_back({path, sheet->source_page()->Info(path)->folders});
  AdvancedChoices choices;
  // Written in lower case to show that the match ignores case; Choices() later gives back the
  // spelling found in the sources, "Inbox/Projects".
  choices.excluded_folders = {QStringLiteral("inbox/projects")};
  AdvancedDialog dialog(choices, trees, engine::MergeOptions(), nullptr);
  // Both sources hold Inbox, Inbox/Projects and Contacts: listed once each, items summed.
  QStringList rows;
  // Each row is flattened to its path, an equals sign, the item count and an x when ticked. Inbox
  // has 3 items in each source, so it reads "Inbox=6".
  for (QTreeWidgetItemIterator it(dialog.folders()); *it; ++it)
    rows << (*it)->data(0, Qt::UserRole).toString() + QLatin1Char('=') + (*it)->text(1) +
                ((*it)->checkState(0) == Qt::Checked ? QStringLiteral("x") : QString());
  EXPECT_EQ(rows, (QStringList{QStringLiteral("Inbox=6"), QStringLiteral("Inbox/Projects=6x"),
                               QStringLiteral("Contacts=6")}));
  EXPECT_EQ(dialog.Choices().excluded_folders, QStringList{QStringLiteral("Inbox/Projects")});

  // What the dialog refuses before it closes.
  const struct {
    // The rows must stay in this order. Each one mends the problem of the row before and adds a
    // new one, so that just one message is due at a time.
    std::function<void()> set;
    const char* message;
  } refusals[] = {
      {[&] {
         for (int i = 0; i < 6; ++i) dialog.kind(i)->setChecked(false);
       },
       "Please choose at least one kind of item."},
      {[&] {
         // Ticking one kind again settles the first refusal and leaves the differing passwords as
         // the only problem.
         dialog.kind(0)->setChecked(true);
         dialog.protect()->setChecked(true);
         dialog.password()->setText(QStringLiteral("one"));
         dialog.confirm()->setText(QStringLiteral("two"));
       },
       "The two passwords are not the same."},
      {[&] {
         dialog.confirm()->setText(QStringLiteral("one"));
         dialog.use_after()->setChecked(true);
         dialog.use_before()->setChecked(true);
         // The range would start on 1 February and end before 1 January, so no day could fall into
         // it.
         dialog.after()->setDate(QDate(2024, 2, 1));
         dialog.before()->setDate(QDate(2024, 1, 1));
       },
       "The first day must be earlier"},
  };
  for (const auto& refusal : refusals) {
    // Emptied for each row, so that the count of one below belongs to this refusal alone.
    dialogs.informed.clear();
    refusal.set();
    EXPECT_FALSE(dialog.Check());
    ASSERT_EQ(dialogs.informed.size(), 1);
    EXPECT_TRUE(dialogs.informed[0].startsWith(QString::fromLatin1(refusal.message)))
        << dialogs.informed[0].toStdString();
  }
  // Without a first day there is no range to be wrong, and the end date may stay. The passwords
  // were already made equal in the last row, so nothing is left to refuse.
  dialog.use_after()->setChecked(false);
  EXPECT_TRUE(dialog.Check());
  EXPECT_EQ(dialog.Password(), u"one");
  // All six kinds were unticked and only the first was ticked again, which leaves mail alone.
  EXPECT_EQ(dialog.Choices().only_kinds, engine::ItemKindMail);

  // The preview reads both sources and writes nothing.
  engine::MergeOptions base;
  base.Mode = engine::MergeModeMerge;
  // DryRun is left unset here: the preview itself has to see to it that nothing is written.
  base.SkipDuplicates = true;
  PreviewDialog preview({first.toStdU16String(), second.toStdU16String()}, base, nullptr);
  // The preview finishes while events are being handled, so the table is read only after that.
  ASSERT_TRUE(PumpUntil([&] { return preview.finished(); }));
  ASSERT_EQ(preview.table()->topLevelItemCount(), 2);
  QTreeWidgetItem* source = preview.table()->topLevelItem(0);
  EXPECT_EQ(source->text(0), first);
  // The 9 items of the first source are spread over three folder rows, of which Inbox has 3.
  EXPECT_EQ(source->text(1), QStringLiteral("9"));
  EXPECT_EQ(source->childCount(), 3);
  EXPECT_EQ(source->child(0)->text(0), QStringLiteral("Inbox"));
  EXPECT_EQ(source->child(0)->text(1), QStringLiteral("3"));
  EXPECT_TRUE(preview.status()->text().startsWith(QStringLiteral("Dry run")));
  // The fake library would know a store at the target path if the preview had created one.
  EXPECT_EQ(sources.library.FindStore(TargetPath().toStdU16String()), nullptr);
}

}  // namespace
}  // namespace zorvane::testing
