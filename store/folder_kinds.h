// Folder kinds: the container class a new target folder gets, derived from a source class text.
//
// A folder's class text may come in the message form ("IPM.Contact") or the container form
// ("IPF.Contact"), in any letter case; both map to the same container class, so a contacts folder
// is created as a contacts folder. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::store {

// Class text of folders and items whose own class is missing.
inline constexpr std::u16string_view kDefaultClassText = u"IPM.Note";

// One of "IPF.Note", "IPF.Journal", "IPF.StickyNote", "IPF.Contact", "IPF.Appointment" and
// "IPF.Task". Only whole texts match: "IPM.Contact.Custom" is a note folder.
std::u16string ContainerClassFor(std::u16string_view class_text);

}  // namespace zorvane::store
