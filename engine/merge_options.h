// The merge-options record: what the user chose on the options page, read by the merge job.
//
// One record exists per wizard (the options page owns it); the command-line merger fills its
// own. The job only reads it, on its worker thread, while the record's owner leaves it alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace zorvane::engine {

enum MergeMode : std::int32_t {
  MergeModeJoin = 0,      // "Join": each source gets a top folder of its own
  MergeModeMerge = 1,     // "Merge": folders of all sources poured into same-named folders
  MergeModeContacts = 2,  // "Merge Contacts": like Merge, contact folders only
};

// Kinds of item a merge can be limited to, told by the message class (see IsKindSelected).
enum ItemKind : std::uint32_t {
  ItemKindMail = 1u << 0,      // IPM.Note, IPM.Post, IPM.Schedule, IPM.Outlook.Recall, REPORT.
  ItemKindContacts = 1u << 1,  // IPM.Contact, IPM.DistList
  ItemKindCalendar = 1u << 2,  // IPM.Appointment
  ItemKindTasks = 1u << 3,     // IPM.Task, IPM.TaskRequest
  ItemKindNotes = 1u << 4,     // IPM.StickyNote
  ItemKindJournal = 1u << 5,   // IPM.Activity
};

// Outlook's default size limit for a Unicode PST (its MaxLargeFileSize, 51,200 MB).
inline constexpr std::uint64_t kOutlookDefaultPstLimit = 51200ull << 20;

struct MergeOptions {
  std::u16string TargetFolder;
  std::u16string PstName;
  std::u16string StoreName;
  std::u16string Password;
  std::int32_t Mode = MergeModeJoin;

  // Selections of the command-line merger. Every default keeps the wizard's behaviour: every
  // item of every folder, into one file.
  // Items whose filter time (appointments: start; else delivery, else submit time) is at or
  // after After and before Before, as "YYYY-MM-DDTHH:MM:SSZ" (UTC); empty: no bound. With a
  // bound, an item without any of those times is filtered out.
  std::u16string After;
  std::u16string Before;
  std::uint32_t OnlyKinds = 0;  // ItemKind bits; 0: every kind
  // Folder paths below the source's top folder, names separated by "/", compared trimmed and
  // without regard to A-Z letter case; their subfolders are left out too.
  std::vector<std::u16string> ExcludedFolders;
  // An item whose identity is already in its target folder is not copied again.
  bool SkipDuplicates = false;
  // Opens and reads every source but writes nothing: counts what a run would copy.
  bool DryRun = false;
  // When the next item would take the new file past this many bytes, the merge goes on in the
  // next numbered file; 0: one file, with a warning once it passes Outlook's default limit.
  std::uint64_t MaxSize = 0;

  bool FiltersItems() const { return !After.empty() || !Before.empty() || OnlyKinds != 0; }
  // When set, the merge adds to this existing PST instead of creating a new one (TargetFolder,
  // PstName and StoreName are then not used; Password is the existing store's).
  std::u16string IntoPath;
  // The new file takes exactly the name TargetFolder/PstName, as given (no ".pst" added): when
  // something has that name, or another program takes it while the run creates its file, the
  // run fails rather than adding a number (the command line's -o). Otherwise ".pst" is added
  // when missing and the next free number is taken for a name in use.
  bool ExactTargetName = false;
  // What separates the names of a folder path in the log and the report: the wizard's
  // backslash, or the "/" that the command line's folder options take.
  std::u16string FolderSeparator = u"\\";
  // The file system the run looks at and removes files on (its new files, the file added to,
  // the sources); null: the real one. The store library's sessions, which read and write the
  // files, work on the one the library was registered with (rdo/register.h): the two are the
  // same in a run.
  platform::FileSystem* Files = nullptr;
};

}  // namespace zorvane::engine
