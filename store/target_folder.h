// Target folder resolution: finding, or creating, the target folder that matches a source folder.
//
// A folder's position is a tagged path: the names from the top of the store down, each followed
// by the path tag; the matching class texts form a tagged class path of the same shape, which may
// be shorter. The walk goes down from the target root, entering folders by name (letter case
// ignored) and creating missing ones with the container class of the source folder's kind; the
// folder reached ends up in the session's CFolderCursor. The steps below are what
// CStoreSession::ResolveTargetFolder runs; each works on a folder collection handle and treats an
// empty one as "nothing to do". Same thread rule as the session.
#pragma once

#include <string>
#include <string_view>

#include "store/dispatch_handle.h"
#include "store/folder_cursor.h"

namespace zorvane::store {

// Separates the names of a folder path; shown to the user as a backslash.
inline constexpr std::u16string_view kPathTag = u"<<KXFOLDERTag>>";

// Walks the names of `folder_path` down from `collection`, moving the cursor as it goes. An
// empty name ends the walk; the cursor keeps the folder reached so far.
void WalkFolderPath(CFolderCursor& cursor, std::u16string folder_path, std::u16string class_path,
                    std::u16string_view tag, DispatchHandle collection);

// Whether the collection holds a folder named `name`, both trimmed, letter case ignored. A blank
// name is looked for as "SCUnknown".
bool HasSubfolder(const std::u16string& name, const DispatchHandle& collection);

// Makes the folder named `name` (both trimmed, letter case ignored; a blank name means
// "Unknown") the cursor's folder and returns its subfolder collection. Returns empty with an
// empty cursor when there is no such folder; an empty collection leaves the cursor alone.
DispatchHandle EnterSubfolder(CFolderCursor& cursor, const std::u16string& name,
                              const DispatchHandle& collection);

// Adds a folder named `name` (left-trimmed; a blank name becomes "Unknown") of the given
// container class to the collection, makes it the cursor's folder, and returns its subfolder
// collection. The collection passed in is released.
DispatchHandle CreateSubfolder(const std::u16string& name, CFolderCursor& cursor,
                               DispatchHandle collection, const std::u16string& container_class);

}  // namespace zorvane::store
