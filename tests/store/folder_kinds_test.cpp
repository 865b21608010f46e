/*
 * Runs ContainerClassFor over a table of class texts: the item form and the folder form of a kind
 * give the same folder class, and a text that matches nothing in full gives a note folder.
 */
#include "store/folder_kinds.h"

#include <gtest/gtest.h>

namespace zorvane::store {
namespace {

TEST(ContainerClassForTest, MapsWholeClassTextsInEitherFormAndCase) {
  struct Case {
    std::u16string_view class_text;
    std::u16string_view container;
  };
  // A longer class, a trailing digit or a leading space is enough to miss, so IPM.Contact.Custom
  // becomes IPF.Note and not IPF.Contact.
  const Case cases[] = {
      {u"IPM.Contact", u"IPF.Contact"},
      {u"ipf.contact", u"IPF.Contact"},
      {u"IPF.Contact", u"IPF.Contact"},
      {u"IPM.Activity", u"IPF.Journal"},
      {u"IPF.Journal", u"IPF.Journal"},
      {u"ipm.stickynote", u"IPF.StickyNote"},
      {u"IPM.Appointment", u"IPF.Appointment"},
      {u"IPF.Task", u"IPF.Task"},
      {u"IPM.Note", u"IPF.Note"},
      {u"IPF.Note", u"IPF.Note"},
      {u"", u"IPF.Note"},
      {u"IPM.Contact.Custom", u"IPF.Note"},
      {u"IPF.Task2", u"IPF.Note"},
      {u" IPF.Task", u"IPF.Note"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContainerClassFor(c.class_text), c.container)
        << "class text: " << std::string(c.class_text.begin(), c.class_text.end());
  }
}

}  // namespace
}  // namespace zorvane::store
