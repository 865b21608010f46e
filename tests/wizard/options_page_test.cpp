// The options page: browse, validation messages and the record written on a successful Next.
#include <gtest/gtest.h>

#include "wizard_fixture.h"

namespace zorvane::testing {
namespace {

using namespace zorvane::wizard;  // NOLINT(google-build-using-namespace)

class OptionsPageTest : public WizardTest {
 protected:
  CDlgOptionsPage* page() { return sheet->options_page(); }
};

// The entries are checked in the order folder, file name, store name, and the check stops at the
// first empty one. With all three empty, only the folder is asked for.
TEST_F(OptionsPageTest, ReportsTheFirstMissingEntryOnly) {
  const struct {
    const char* target;
    const char* pst_name;
    const char* store_name;
    const char* message;
  } cases[] = {
      {"", "", "", "Please select target folder"},
      {"", "a", "b", "Please select target folder"},
      {"/tmp", "", "", "Please enter PST file name"},
      {"/tmp", "a", "", "Please enter PST store name"},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so the comparison below also proves that no second message was shown.
    dialogs.informed.clear();
    page()->target_folder_edit()->setText(QString::fromLatin1(c.target));
    page()->pst_name_edit()->setText(QString::fromLatin1(c.pst_name));
    page()->store_name_edit()->setText(QString::fromLatin1(c.store_name));
    EXPECT_EQ(page()->OnValidate(), 1);
    EXPECT_EQ(dialogs.informed, QStringList{QString::fromLatin1(c.message)}) << c.message;
    // A refused page leaves the record untouched, even in the rows where the folder itself was
    // filled in.
    EXPECT_TRUE(page()->merge_options().TargetFolder.empty());
  }
}

// Only an empty entry counts as missing. A single space passes as a file name, and the leading
// space of the store name is kept, so nothing is trimmed.
TEST_F(OptionsPageTest, ValidInputIsCopiedAsTyped) {
  EXPECT_TRUE(page()->mode_button(0)->isChecked());
  page()->target_folder_edit()->setText(QStringLiteral("/srv/mail"));
  page()->pst_name_edit()->setText(QStringLiteral(" "));
  page()->store_name_edit()->setText(QStringLiteral(" Archiv \u00e9"));
  // The buttons are numbered by the engine's mode values, so a mode constant serves directly as
  // the index.
  page()->mode_button(engine::MergeModeContacts)->setChecked(true);
  EXPECT_EQ(page()->OnValidate(), 0);
  EXPECT_TRUE(dialogs.informed.isEmpty());
  const engine::MergeOptions& options = page()->merge_options();
  EXPECT_EQ(options.TargetFolder, u"/srv/mail");
  EXPECT_EQ(options.PstName, u" ");
  EXPECT_EQ(options.StoreName, u" Archiv \u00e9");
  EXPECT_EQ(options.Password, u"");
  EXPECT_EQ(options.Mode, engine::MergeModeContacts);
}

// The field is read-only to the user, so the folder dialog is the way to fill it.
TEST_F(OptionsPageTest, BrowseSetsTheFolderAndCancelKeepsIt) {
  EXPECT_TRUE(page()->target_folder_edit()->isReadOnly());
  dialogs.folder = QStringLiteral("/srv/first");
  page()->OnBrowse();
  EXPECT_EQ(dialogs.folder_titles, QStringList{QStringLiteral("Select The Target Folder")});
  EXPECT_EQ(page()->target_folder_edit()->text(), QStringLiteral("/srv/first"));
  // An empty optional plays the part of a cancelled folder dialog.
  dialogs.folder.reset();
  page()->OnBrowse();
  EXPECT_EQ(page()->target_folder_edit()->text(), QStringLiteral("/srv/first"));
}

// Leaves the options page and returns to it through the sheet's own navigation, which must not
// reset the fields.
TEST_F(OptionsPageTest, GoingBackAndForthKeepsTheEntries) {
  AddBothFiles();
  sheet->OnNext();
  FillOptions();
  sheet->OnBack();
  sheet->OnNext();
  ASSERT_EQ(sheet->current_page(), 1);
  EXPECT_EQ(page()->pst_name_edit()->text(), QStringLiteral("merged"));
  EXPECT_EQ(page()->target_folder_edit()->text(), folder.path());
}

}  // namespace
}  // namespace zorvane::testing
