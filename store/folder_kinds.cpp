/*
 * Maps a class text to a container class by folding it to one spelling and looking that up in a
 * small table, with the note class for whatever has no entry.
 */
#include "store/folder_kinds.h"

#include "com/text.h"

namespace zorvane::store {

std::u16string ContainerClassFor(std::u16string_view class_text) {
  struct Kind {
    std::u16string_view upper;
    std::u16string_view container;
  };
  // The activity form is how journal entries name themselves.
  static constexpr Kind kKinds[] = {
      {u"IPF.ACTIVITY", u"IPF.Journal"},        {u"IPF.JOURNAL", u"IPF.Journal"},
      {u"IPF.STICKYNOTE", u"IPF.StickyNote"},   {u"IPF.CONTACT", u"IPF.Contact"},
      {u"IPF.APPOINTMENT", u"IPF.Appointment"}, {u"IPF.TASK", u"IPF.Task"},
  };
  // Upper-casing must come first, so that "ipm.Contact" meets the prefix replacement and ends as
  // "IPF.CONTACT".
  const std::u16string folded = com::ReplaceAll(com::ToUpperAscii(class_text), u"IPM.", u"IPF.");
  for (const Kind& kind : kKinds) {
    if (folded == kind.upper) return std::u16string(kind.container);
  }
  return u"IPF.Note";
}

}  // namespace zorvane::store
