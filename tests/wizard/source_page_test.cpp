// The source page: adding files (sizes, missing, locked, duplicate), removing them, the button
// states, validation and the list handed to the merge.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "kit/window_message.h"
#include "platform/files.h"
#include "wizard/file_large.h"
#include "wizard/program_messages.h"
#include "wizard_fixture.h"

namespace zorvane::testing {
namespace {

using namespace zorvane::wizard;  // NOLINT(google-build-using-namespace)

// The cases straddle each edge of the format. 1024 still counts as bytes, while 1025 / 1024 =
// 1.0009... gives "1.00 KB". 10000000 / 1024 is exactly 9765.625, a tie that must come out as .62,
// so rounding halves up would fail here. A negative size takes the byte form, and 5368709120 needs
// more than 32 bits and still stays in KB, with no larger unit.
TEST(FileSizeTextTest, BytesUpToOneKilobyteThenKilobytes) {
  const struct {
    std::int64_t size;
    const char* text;
  } cases[] = {
      {0, "0 Byte"},       {1, "1 Byte"},
      {1024, "1024 Byte"}, {1025, "1.00 KB"},
      {1536, "1.50 KB"},   {10000000, "9765.62 KB"},
      {-1, "-1 Byte"},     {5368709120LL, "5242880.00 KB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileSizeText(c.size), QString::fromLatin1(c.text)) << c.size;
}

// Drives the page inside a real sheet; the sheet, the temporary folder, the two ready-made
// sources, the fake store library and the scripted dialogs are inherited from WizardTest.
class SourcePageTest : public WizardTest {
 protected:
  CDlgSourcePage* page() { return sheet->source_page(); }
  // Asks GetSourceFiles instead of reading grid cells, so a comparison with Paths() checks both
  // the content and the order of what the page hands on.
  QStringList Paths() {
    std::vector<std::u16string> list;
    page()->GetSourceFiles(list);
    QStringList paths;
    for (const auto& path : list) paths << QString::fromStdU16String(path);
    return paths;
  }
};

TEST_F(SourcePageTest, AddListsEachFileWithItsSize) {
  const QString exact = folder.filePath(QStringLiteral("exact.pst"));
  const QString big = folder.filePath(QStringLiteral("big.PST"));
  WriteFile(exact, 1024);
  WriteFile(big, 10000000);
  // A source needs both halves: the file on disk supplies the size, and the store registered under
  // the same path supplies the name and the items.
  sources.AddSource(exact, u"Exact", 2);
  sources.AddSource(big, u"Big", 5);
  EXPECT_FALSE(page()->remove_button()->isEnabled());
  EXPECT_FALSE(page()->remove_all_button()->isEnabled());

  // ScriptedDialogs returns this list whenever the page asks for files, and keeps returning it
  // until a test assigns another.
  dialogs.files = {exact, big};
  page()->OnAdd();
  ASSERT_EQ(page()->grid()->rowCount(), 2);
  EXPECT_EQ(page()->grid()->Text(0, 0), exact);
  EXPECT_EQ(page()->grid()->Text(0, 1), QStringLiteral("1024 Byte"));
  EXPECT_EQ(page()->grid()->Text(1, 1), QStringLiteral("9765.62 KB"));
  // What the store library tells of each: its store name and its items (three folders each).
  EXPECT_EQ(page()->grid()->Text(0, CDlgSourcePage::kColumnStore), QStringLiteral("Exact"));
  // AddSource puts the given number of items in each of Inbox, Projects and Contacts: 3 x 2 = 6
  // here and 3 x 5 = 15 for the other source.
  EXPECT_EQ(page()->grid()->Text(0, CDlgSourcePage::kColumnItems), QStringLiteral("6"));
  EXPECT_EQ(page()->grid()->Text(1, CDlgSourcePage::kColumnItems), QStringLiteral("15"));
  EXPECT_FALSE(page()->grid()->Text(1, CDlgSourcePage::kColumnKind).isEmpty());
  // The test has selected no row itself, so adding files alone must be enough to enable both
  // buttons.
  EXPECT_TRUE(page()->remove_button()->isEnabled());
  EXPECT_TRUE(page()->remove_all_button()->isEnabled());
  EXPECT_TRUE(dialogs.informed.isEmpty());
  EXPECT_EQ(Paths(), (QStringList{exact, big}));
}

TEST_F(SourcePageTest, MissingAndLockedFilesAreRefusedAndTheRestIsAdded) {
  const QString missing = folder.filePath(QStringLiteral("missing.pst"));
  auto held = platform::ExclusiveFile::Open(second.toStdString());
  ASSERT_TRUE(held.ok()) << held.message();

  // The two refused files come before the good one, so a page that gave up at the first failure
  // would never list it. Each refusal gives its own message, in the order of the files.
  dialogs.files = {missing, second, first};
  page()->OnAdd();
  EXPECT_EQ(Paths(), QStringList{first});
  ASSERT_EQ(dialogs.informed.size(), 2);
  EXPECT_TRUE(dialogs.informed[0].contains(QStringLiteral("No such file or directory")));
  EXPECT_TRUE(dialogs.informed[0].contains(missing));
  EXPECT_TRUE(dialogs.informed[1].contains(QStringLiteral("being used by another process")));
  EXPECT_TRUE(dialogs.informed[1].contains(second));

  // Once the other holder lets go, the file can be added.
  held->Close();
  dialogs.files = {second};
  page()->OnAdd();
  EXPECT_EQ(Paths(), (QStringList{first, second}));
}

TEST_F(SourcePageTest, TheSameFileIsListedOnceHoweverItIsSpelt) {
  const QString link = folder.filePath(QStringLiteral("link.pst"));
  ASSERT_TRUE(QFile::link(first, link));
  const QString dotted = folder.path() + QStringLiteral("/./first.pst");
  // Five spellings of one file: the same path twice, one with a "/./" step, one with a leading
  // space and a link to it. The repeats are dropped without a message, and the path added first is
  // the one that stays listed.
  dialogs.files = {first, first, dotted, QStringLiteral(" ") + first, link};
  page()->OnAdd();
  EXPECT_EQ(Paths(), QStringList{first});
  EXPECT_TRUE(dialogs.informed.isEmpty());

  // Names here are case-sensitive: a file differing only in case is another file.
  const QString upper = folder.filePath(QStringLiteral("FIRST.pst"));
  WriteFile(upper, 10);
  // A file on disk is not enough to be listed; the store library has to know the path as well.
  sources.AddSource(upper, u"Upper");
  dialogs.files = {upper};
  page()->OnAdd();
  EXPECT_EQ(Paths(), (QStringList{first, upper}));
}

TEST_F(SourcePageTest, RemoveAsksForTheLowestSelectedRowAndHonoursNo) {
  const QString third = folder.filePath(QStringLiteral("third.pst"));
  WriteFile(third, 1);
  sources.AddSource(third, u"Third");
  dialogs.files = {first, second, third};
  page()->OnAdd();

  page()->grid()->clearSelection();
  page()->OnRemove();
  EXPECT_EQ(dialogs.informed.last(), QStringLiteral("Please select at least one PST file"));

  page()->grid()->selectRow(0);
  // This adds row 1 to the selection and leaves row 0 selected. "Lowest" therefore means furthest
  // down the list: the question names the second file, not the first.
  page()->grid()->setRangeSelected(QTableWidgetSelectionRange(1, 0, 1, 1), true);
  // One answer is used up per question, so the first OnRemove hears No and the next hears Yes.
  dialogs.confirm_answers = {false, true};
  page()->OnRemove();
  EXPECT_EQ(dialogs.asked.last(),
            QStringLiteral("Are you sure you want to remove \"%1\" PST file?").arg(second));
  EXPECT_EQ(Paths(), (QStringList{first, second, third}));
  // Nothing is selected again after the No, so the selection has to survive it. Only one of the
  // two selected rows goes with each call.
  page()->OnRemove();
  EXPECT_EQ(Paths(), (QStringList{first, third}));
}

TEST_F(SourcePageTest, RemoveAllAsksAndEmptiesTheList) {
  page()->OnRemoveAll();  // empty list: no question
  EXPECT_TRUE(dialogs.asked.isEmpty());
  AddBothFiles();
  // The No must leave both rows in place; the Yes then empties the list, which has to disable the
  // buttons again.
  dialogs.confirm_answers = {false, true};
  page()->OnRemoveAll();
  EXPECT_EQ(dialogs.asked.last(), QStringLiteral("Are you sure you want to remove all PST files?"));
  EXPECT_EQ(page()->grid()->rowCount(), 2);
  page()->OnRemoveAll();
  EXPECT_EQ(page()->grid()->rowCount(), 0);
  EXPECT_FALSE(page()->remove_button()->isEnabled());
  EXPECT_FALSE(page()->remove_all_button()->isEnabled());
}

TEST_F(SourcePageTest, SortingTheGridSortsTheMergeOrder) {
  AddBothFiles();
  // The row order is the merge order, so a sort has to show up in GetSourceFiles and not only on
  // screen.
  page()->grid()->sortItems(0, Qt::DescendingOrder);
  EXPECT_EQ(Paths(), (QStringList{second, first}));
}

TEST_F(SourcePageTest, FilesDroppedOnTheListAreAddedAndUnreadableOnesRefused) {
  const QString text = folder.filePath(QStringLiteral("notes.txt"));
  WriteFile(text, 100);  // a file the store library does not know as a source
  QMimeData data;
  // The unknown file sits between two good ones to show that a refusal does not end the drop. The
  // web address is passed over silently: the single message expected below is about the text file.
  data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(text), QUrl::fromLocalFile(second),
                QUrl(QStringLiteral("https://example.com/a.pst"))});
  QDragEnterEvent enter(QPoint(50, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Both events are built by hand and sent straight to the page, so the drop would arrive even if
  // the drag had been declined. That is why acceptance is checked separately.
  QCoreApplication::sendEvent(page(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(page(), &drop);
  EXPECT_EQ(Paths(), (QStringList{first, second}));
  ASSERT_EQ(dialogs.informed.size(), 1);
  EXPECT_TRUE(dialogs.informed[0].contains(text));
  EXPECT_TRUE(dialogs.informed[0].contains(QStringLiteral("not a source the merge can read")));
  // Info gives null for a path that is not listed; for a listed one it holds what the store
  // library told about it.
  EXPECT_EQ(page()->Info(text), nullptr);
  ASSERT_NE(page()->Info(first), nullptr);
  EXPECT_EQ(page()->Info(first)->store_name, QStringLiteral("First"));
}

TEST_F(SourcePageTest, MoveUpAndDownChangeTheMergeOrder) {
  const QString third = folder.filePath(QStringLiteral("third.pst"));
  WriteFile(third, 1);
  sources.AddSource(third, u"Third");
  dialogs.files = {first, second, third};
  page()->OnAdd();
  page()->grid()->selectRow(0);
  EXPECT_FALSE(page()->move_up_button()->isEnabled());
  EXPECT_TRUE(page()->move_down_button()->isEnabled());
  page()->OnMoveDown();
  EXPECT_EQ(Paths(), (QStringList{second, first, third}));
  // No row is selected again between the moves, so the selection must travel with the moved row:
  // the first file goes from row 0 to 1 to 2.
  page()->OnMoveDown();
  EXPECT_EQ(Paths(), (QStringList{second, third, first}));
  EXPECT_FALSE(page()->move_down_button()->isEnabled());
  // Calling the handler directly bypasses the disabled button, so the handler itself must leave
  // the last row where it is.
  page()->OnMoveDown();  // already last
  EXPECT_EQ(Paths(), (QStringList{second, third, first}));
  page()->OnMoveUp();
  EXPECT_EQ(Paths(), (QStringList{second, first, third}));
  // Each row keeps its own cells.
  EXPECT_EQ(page()->grid()->Text(1, CDlgSourcePage::kColumnStore), QStringLiteral("First"));
}

TEST_F(SourcePageTest, TabFollowsThePagesLayout) {
  QList<QWidget*> chain;
  // The focus chain is a ring that also runs through widgets outside the page, so the walk ends on
  // the seventh match and not on a null pointer.
  for (QWidget* next = page()->add_button(); next && chain.size() < 7;
       next = next->nextInFocusChain()) {
    // The list counts once, not its header and scroll bars.
    const bool inside_list = next != page()->grid() && page()->grid()->isAncestorOf(next);
    // Only the focus policy is tested, not whether a widget is enabled, so the remove buttons
    // count although the list is empty.
    if ((next->focusPolicy() & Qt::TabFocus) && page()->isAncestorOf(next) && !inside_list)
      chain << next;
  }
  EXPECT_EQ(chain, (QList<QWidget*>{page()->add_button(), page()->remove_button(),
                                    page()->remove_all_button(), page()->add_folder_button(),
                                    page()->grid(), page()->move_up_button(),
                                    page()->move_down_button()}));
}

TEST_F(SourcePageTest, AFolderThatIsNoSourceIsRefused) {
  // The folder exists, but no store is registered under its path, so the page must refuse it with
  // one message naming it.
  dialogs.source_folder = folder.path();
  page()->OnAddFolder();
  EXPECT_EQ(page()->grid()->rowCount(), 0);
  ASSERT_EQ(dialogs.informed.size(), 1);
  EXPECT_TRUE(dialogs.informed[0].contains(folder.path()));
}

TEST(SourcePageWithoutSheet, RefusesTheSheetsRequests) {
  // Declared before the page so that it is installed first and destroyed last; any message the
  // page showed in between would be recorded.
  ScriptedDialogs dialogs;
  CDlgSourcePage page(nullptr, nullptr);
  // With no sheet behind it the page must still answer: 1 to being shown and to validation, 0 to
  // going back, all without telling the user anything.
  EXPECT_EQ(kit::SendWindowMessage(&page, UWM_PAGE_SHOWN), 1);
  EXPECT_EQ(kit::SendWindowMessage(&page, UWM_PAGE_VALIDATE), 1);
  EXPECT_EQ(kit::SendWindowMessage(&page, UWM_PAGE_BACK), 0);
  EXPECT_TRUE(dialogs.informed.isEmpty());
}

}  // namespace
}  // namespace zorvane::testing
