// Mail sources that are not PST files (mbox, Maildir, .eml and .msg files, folders of them,
// vCard and iCalendar files), opened in a session like a PST: StoreFile::OpenReadOnly stages
// them (sources/mail_sources.h) and opens the staged store read-only. Staging a large source
// takes a while, so the program registers an observer that sees its progress and can stop it.
//
// The observer is one per process; SetStagingObserver may be called from any thread, and the
// observer is called on the thread of the session that opens the source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zorvane::rdo {

struct StagingObserver {
  // Bytes of `source` read so far and in all (0 when not known); false stops the staging.
  std::function<bool(const std::string& source, std::uint64_t done, std::uint64_t total)> progress;
  // Something the staging of `source` could not read as mail (a file of a folder, say).
  std::function<void(const std::string& source, const std::string& note)> note;
};

// Registers (or, with an empty observer, removes) the process's observer.
void SetStagingObserver(StagingObserver observer);

// Whether the path names a source that is staged rather than read as a PST: a folder, or a
// regular file whose content is mail, contacts or calendar but not a PST.
bool IsStagedSource(const std::string& path);

}  // namespace zorvane::rdo
