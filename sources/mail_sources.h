// Mail sources that are not PST files, and how they become one: kinds told by content, and
// StageSource, which converts a source message by message into a private, temporary Unicode PST
// and opens that read-only, so the rest of the program reads it like any PST.
//
// Accepted: an Outlook message file (.msg), one Internet message (.eml), an mbox file, a vCard
// file, an iCalendar file, and folders holding any of these: Maildir (cur/new/tmp, with Maildir++
// ".A.B" subfolders), Thunderbird-style trees (mbox files beside "X.sbd" folders; ".msf" index
// files are ignored) and plain trees of message files. Folder names are mapped to Outlook's
// (MailFolderPath). Messages are read as a stream: memory is bounded by the largest message.
//
// The temporary PST lives in a folder of its own (mode 0700) under $TMPDIR, else /var/tmp; the
// file is unlinked as soon as it is open, and the folder removed, so nothing is left behind
// whether staging succeeds, fails or is stopped. It is never flushed: it is read back at once
// and thrown away. Sources are opened read-only. One thread per call (an mbox is split and
// parsed on a helper thread of the call's own, which also frees what was converted, joined
// before it returns); calls on different sources may run on different threads. Staging sets
// the C library's allocator, once per process, to keep blocks under 1 MB in its heaps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/status.h"
#include "pst/messaging/store.h"

namespace zorvane::sources {

enum class SourceKind {
  kUnknown,    // nothing this program reads
  kPst,        // a PST file (read as it is, never staged)
  kMsg,        // an Outlook message file
  kEml,        // one Internet message
  kMbox,       // messages one after another, each after a "From " line
  kVcard,      // contacts
  kIcalendar,  // events, to-dos, journal entries
  kFolder,     // a folder of any of these (Maildir, Thunderbird, plain)
};

// The kind of what is at `path`, told by its content (a folder by what it holds).
SourceKind DetectSourceKind(const std::string& path);
// Whether a source of this kind is staged (everything but PST and unknown).
inline bool IsStagedKind(SourceKind kind) {
  return kind != SourceKind::kUnknown && kind != SourceKind::kPst;
}

// Told as staging goes: bytes of the source read so far and in all (total may be 0 when it is
// not known); answering false stops staging, which then fails.
using StagingProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct StagedSource {
  std::unique_ptr<pst::Store> store;
  // What was wrong with each damaged item, by its node in `store`.
  std::unordered_map<pst::Nid, std::string> damage;
  // Files of a folder source that were not read as mail, with why.
  std::vector<std::string> skipped;
  std::uint64_t items = 0;
};

// Stages the source at `path` (its store is named after the file or folder). Errors name the path.
Result<StagedSource> StageSource(const std::string& path, const StagingProgress& progress = {});

// What staging a source would make, learnt without converting anything: the folders it would
// fill and how many items each gets. Messages are counted as the mbox splitter and the folder
// walk find them (an mbox is read through, a Gmail label read from the header block alone);
// contacts and calendar items as their readers find them. Far cheaper than staging, but it reads
// every mbox whole, so a caller on a user-interface thread runs it elsewhere. Errors as for
// StageSource; `progress` as there.
struct SourceSurvey {
  SourceKind kind = SourceKind::kUnknown;
  std::uint64_t bytes = 0;  // of the file, or of the files in the folder
  std::uint64_t items = 0;
  struct Folder {
    std::vector<std::string> path;  // below the top of the store, mapped as staging maps it
    std::uint64_t items = 0;        // in this folder alone
  };
  std::vector<Folder> folders;  // parents before their subfolders
  std::vector<std::string> skipped;
};
Result<SourceSurvey> SurveySource(const std::string& path, const StagingProgress& progress = {});

// Where the messages of a source folder go: `path` as found (file or folder names, Maildir++
// names split at the dots) with the top name mapped to Outlook's own (Inbox, Sent Items, Drafts,
// Deleted Items, Junk E-mail; "[Gmail]/X" as X).
std::vector<std::string> MailFolderPath(std::vector<std::string> path);
// The folder a message with these X-Gmail-Labels goes to, or empty for its mbox's own folder.
// Trash and Spam first; then the first label of the user's own ("A/B" nested); then Inbox, Sent
// and Drafts; Gmail's other system labels (Important, Starred, Unread, Opened, Archived, Chat,
// "Category ...") never name a folder.
std::vector<std::string> GmailLabelFolder(const std::vector<std::string>& labels);

// Splits an mbox stream into messages: `feed` takes the file's bytes in any pieces, and `message`
// gets each message whole (its "From " line removed, ">From " lines unescaped), with the offset
// just past it in the stream. A "From " line starts a message only at the start or after an empty
// line, and only when it looks like a postmark ("From sender date"), so an unescaped "From " in a
// body stays in the body.
class MboxSplitter {
 public:
  using Sink = std::function<Status(std::string&& message, std::uint64_t end_offset)>;
  explicit MboxSplitter(Sink sink) : sink_(std::move(sink)) {}
  Status Feed(std::string_view bytes);
  Status Finish();

 private:
  Status Line(std::string_view line);
  Status Emit();

  static constexpr std::size_t kKeptCapacity = 8u << 20;
  Sink sink_;
  std::string partial_;  // an incomplete last line
  std::string message_;
  bool in_message_ = false;
  bool previous_empty_ = true;
  bool pending_empty_ = false;  // an empty line held back: it may precede the next postmark
  std::string pending_line_;
  std::uint64_t offset_ = 0;
};

}  // namespace zorvane::sources
