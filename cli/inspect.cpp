/*
 * Prints a mail store's folder tree, properties, item list, totals or format findings, as text or
 * as JSON. Tree, dump, list and info open the store through OpenStore and reach its folders
 * through WalkFolders, which hands each folder it could open to a callback. Dump and list first
 * turn their folder argument into a FolderFilter, which may take a walk of its own, and then test
 * every visit against it. The check shares none of this and works from the path. Results go to
 * `out` as they are found and warnings to `err`, so the exit status is settled only after the
 * output is complete.
 */
#include "cli/inspect.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "cli/json_writer.h"
#include "cli/value_format.h"
#include "platform/file_system.h"
#include "pst/messaging/item_identity.h"
#include "pst/messaging/pst_check.h"
#include "pst/messaging/store.h"
#include "sources/mail_sources.h"

namespace zorvane::cli {
namespace {

using pst::Attachment;
using pst::Folder;
using pst::Message;
using pst::Nid;
using pst::PropertySet;
using pst::Store;

// What WalkFolders tells its callback about one folder. `folder` points at a local of the walk and
// is valid only during the call; `path` is a copy.
struct FolderVisit {
  const Folder* folder;
  // Ends with the folder's own name, so it is never empty during a visit.
  std::vector<std::string> path;  // names below the root folder down to this folder
  // How many of `path`'s names lead down to the top of the personal folders, when the folder
  // lies below it (the rest is its path as users and --exclude-folder give it); else npos.
  std::size_t top_depth = std::string::npos;
};

// Walks the folders below the root depth-first in hierarchy-table order. A folder that cannot
// be read is reported and skipped; a folder reached twice (a damaged hierarchy) is not entered
// again.
void WalkFolders(const Store& store, const Folder& root, std::ostream& err,
                 const std::function<void(const FolderVisit&)>& visit) {
  // The root is in the set from the start, so a hierarchy that leads back to it is caught like any
  // other repeat.
  std::set<Nid> seen{root.nid()};
  Nid top = 0;
  if (auto entry_id = store.ipm_subtree_entry_id()) top = store.NidFromEntryId(*entry_id);
  // Shared by all levels of the recursion: set on entering the top folder and reset on leaving it,
  // so only that folder and those below it are visited with a depth. For the path "Top of Personal
  // Folders", "Inbox" it is 1, which leaves the one name "Inbox" below the top.
  std::size_t top_depth = std::string::npos;
  // Held in a std::function so that the lambda can call itself. It captures locals by reference,
  // which is fine because every call ends before WalkFolders returns.
  std::function<void(const Folder&, std::vector<std::string>&)> walk =
      [&](const Folder& parent, std::vector<std::string>& path) {
        auto ids = parent.SubfolderIds();
        if (!ids.ok()) {
          err << "warning: subfolders of \"" << parent.name() << "\" skipped: " << ids.message()
              << "\n";
          return;
        }
        for (Nid id : *ids) {
          // All children of `parent` would sit at the same depth, so the first one over the limit
          // ends the loop with a single warning. This also bounds the recursion when every nested
          // folder has a new ID, which `seen` would not stop.
          if (path.size() >= static_cast<std::size_t>(pst::format::limits::kMaxFolderDepth)) {
            err << "warning: folders nest too deeply below \"" << parent.name() << "\"\n";
            return;
          }
          // The ID is recorded before the folder is opened, so one that fails to open and is
          // listed again is reported as a repeat and not tried a second time.
          if (!seen.insert(id).second) {
            // The stream belongs to the caller, so it is put back to decimal after the ID.
            err << "warning: folder 0x" << std::hex << id << std::dec
                << " appears twice in the hierarchy; skipped\n";
            continue;
          }
          auto folder = store.OpenFolder(id);
          if (!folder.ok()) {
            err << "warning: folder skipped: " << folder.message() << "\n";
            continue;
          }
          // The name stays on the path for the visit and the whole subtree. Push and pop must stay
          // paired, or the next sibling would inherit this name.
          path.push_back(folder->name());
          const bool is_top = id == top && top_depth == std::string::npos;
          if (is_top) top_depth = path.size();
          // A folder is visited before its children, which lets the commands print the hierarchy
          // as it is walked.
          visit({&*folder, path, top_depth});
          walk(*folder, path);
          if (is_top) top_depth = std::string::npos;
          path.pop_back();
        }
      };
  std::vector<std::string> path;
  walk(root, path);
}

// The slash depends on the text so far, not on the position, so empty names at the front leave no
// slash: "" and "Inbox" give "Inbox".
std::string JoinPath(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& name : path) {
    if (!out.empty()) out += "/";
    out += name;
  }
  return out;
}

// No padding: 0x24 is shown as "0x24". The longest result, "0xffffffff", needs 11 bytes with its
// terminator, so the buffer is large enough.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Pads to eight digits, so that every tag has the same width: 0x37001f becomes "0x0037001f".
std::string TagText(const pst::PropertyValue& v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v.tag());
  return buf;
}

// A store opened for a command, with its root folder.
struct OpenedStore {
  // Declared before `root` so that it is destroyed after it; the root folder was opened from this
  // store.
  std::unique_ptr<Store> store;
  Folder root;
};

// Empty, after saying why on `err`, when the file or its root folder cannot be opened.
std::optional<OpenedStore> OpenStore(const std::string& path, std::ostream& err) {
  // A mail, contact or calendar file (or folder) that is not a PST is shown as the store it
  // becomes in a merge.
  if (sources::IsStagedKind(sources::DetectSourceKind(path))) {
    auto staged = sources::StageSource(path);
    if (!staged.ok()) {
      err << "zorvane-pst: " << staged.message() << "\n";
      return std::nullopt;
    }
    // Whatever staging had to skip is reported but does not fail the open.
    for (const std::string& skipped : staged->skipped) err << "warning: " << skipped << "\n";
    auto root = staged->store->OpenRootFolder();
    if (!root.ok()) {
      err << "zorvane-pst: " << root.message() << "\n";
      return std::nullopt;
    }
    // Moving the unique_ptr passes on ownership but leaves the Store object where it is, so the
    // root opened from it just above still belongs to a store at the same address.
    return OpenedStore{std::move(staged->store), std::move(*root)};
  }
  auto store = Store::Open(path);
  if (!store.ok()) {
    err << "zorvane-pst: " << store.message() << "\n";
    return std::nullopt;
  }
  auto root = (*store)->OpenRootFolder();
  if (!root.ok()) {
    err << "zorvane-pst: " << root.message() << "\n";
    return std::nullopt;
  }
  return OpenedStore{std::move(*store), std::move(*root)};
}

// For tree, dump and list, which call it before they write anything. Info puts the same warnings
// into its own output instead.
void ReportWarnings(const Store& store, std::ostream& err) {
  for (const auto& w : store.warnings()) err << "warning: " << store.path() << ": " << w << "\n";
}

// Contents that cannot be read count as 0, and no warning is given here.
std::size_t CountItems(const Folder& folder, bool associated) {
  auto ids = folder.MessageIds(associated);
  return ids.ok() ? ids->size() : 0;
}

// ---- dump ----

class Dumper {
 public:
  // Text goes straight to `out` and JSON through w_ on the same stream. The writer puts nothing
  // out until it is called, so it can exist unused in text mode.
  Dumper(bool json, std::ostream& out, std::ostream& err)
      : json_(json), out_(out), err_(err), w_(out) {}

  // In JSON mode this writes a key with an array, so the caller must have an object open, and
  // `indent` has no effect. In text mode `indent` is the number of spaces before each property.
  void Properties(const PropertySet& bag, int indent) {
    if (json_) {
      w_.Key("properties");
      w_.BeginArray();
      for (const auto& v : bag.values()) {
        w_.BeginObject();
        w_.Key("tag");
        w_.String(TagText(v));
        w_.Key("name");
        w_.String(PropertyName(bag, v));
        w_.Key("type");
        const char* type = pst::TypeName(v.type);
        // A type that has no name is shown by its number in hex.
        w_.String(type ? type : Hex(v.type));
        w_.Key("size");
        w_.UnsignedNumber(v.size);
        w_.Key("value");
        w_.String(FormatValue(bag, v));
        w_.EndObject();
      }
      w_.EndArray();
      return;
    }
    for (const auto& v : bag.values()) {
      const char* type = pst::TypeName(v.type);
      out_ << std::string(indent, ' ') << TagText(v) << " " << PropertyName(bag, v) << " ("
           << (type ? type : Hex(v.type)) << "): " << FormatValue(bag, v) << "\n";
    }
  }

  // Writes one message and, by recursion, the messages embedded in its attachments. `indent` is
  // the column of the message's heading: called with 2, it puts properties and the "Recipient 1"
  // line at 4, the recipient's properties at 6, an "Embedded message" line at 6 and that message's
  // properties at 8. `depth` counts the embeddings above this message. In JSON mode the caller
  // opens and closes the message's object.
  void MessageBody(const Message& m, int indent, int depth) {
    Properties(m.properties(), indent + 2);
    auto recipients = m.Recipients();
    if (!recipients.ok()) err_ << "warning: recipients skipped: " << recipients.message() << "\n";
    if (json_) {
      // Both arrays are opened and closed whether or not their contents can be read, so each
      // message object has both keys and the brackets stay balanced.
      w_.Key("recipients");
      w_.BeginArray();
    }
    if (recipients.ok()) {
      int n = 0;
      for (const auto& r : *recipients) {
        if (json_) {
          w_.BeginObject();
          Properties(r, 0);
          w_.EndObject();
        } else {
          out_ << std::string(indent + 2, ' ') << "Recipient " << ++n << "\n";
          Properties(r, indent + 4);
        }
      }
    }
    if (json_) {
      w_.EndArray();
      w_.Key("attachments");
      w_.BeginArray();
    }
    auto attachments = m.AttachmentIds();
    if (!attachments.ok()) {
      err_ << "warning: attachments skipped: " << attachments.message() << "\n";
    } else {
      EachOpened(
          *attachments, "attachment", [&](Nid id) { return m.OpenAttachment(id); },
          [&](const Attachment& a, Nid, int n) {
            // The attachment's object stays open after its properties, because an embedded message
            // is written as one more key inside it.
            if (json_) {
              w_.BeginObject();
              Properties(a.properties(), 0);
            } else {
              out_ << std::string(indent + 2, ' ') << "Attachment " << n << "\n";
              Properties(a.properties(), indent + 4);
            }
            // A message that lies in a folder has depth 0, so a limit of 2 would show two levels
            // of embedding and refuse the third.
            if (a.is_embedded_message()) {
              // Embedded messages nest; a damaged file could nest them without end.
              auto e = depth < pst::format::limits::kMaxEmbeddingDepth
                           ? a.OpenEmbeddedMessage()
                           : Result<Message>(Status::Error("embedded messages nest too deeply"));
              // The key is written only after the embedded message has opened, so a failure leaves
              // no key without a value. The attachment's own properties are already out by then.
              if (!e.ok()) {
                err_ << "warning: embedded message skipped: " << e.message() << "\n";
              } else if (json_) {
                w_.Key("embedded_message");
                w_.BeginObject();
                MessageBody(*e, 0, depth + 1);
                w_.EndObject();
              } else {
                out_ << std::string(indent + 4, ' ') << "Embedded message\n";
                MessageBody(*e, indent + 4, depth + 1);
              }
            }
            if (json_) w_.EndObject();
          });
    }
    if (json_) w_.EndArray();
  }

  // Writes the ordinary messages, then the associated ones, each list numbered from 1. In JSON
  // mode the folder's object must be open. There a list that cannot be read gets no key at all,
  // while an empty one gives an empty array.
  void FolderContents(const Store& store, const Folder& folder) {
    for (bool associated : {false, true}) {
      auto ids = folder.MessageIds(associated);
      if (!ids.ok()) {
        err_ << "warning: contents of \"" << folder.name() << "\" skipped: " << ids.message()
             << "\n";
        continue;
      }
      if (json_) {
        w_.Key(associated ? "associated_messages" : "messages");
        w_.BeginArray();
      }
      EachOpened(
          *ids, "message", [&](Nid id) { return store.OpenMessage(id); },
          [&](const Message& m, Nid id, int n) {
            if (json_) {
              w_.BeginObject();
              w_.Key("nid");
              w_.String(Hex(id));
              MessageBody(m, 0, 0);
              w_.EndObject();
            } else {
              out_ << "  " << (associated ? "Associated message " : "Message ") << n << " (nid "
                   << Hex(id) << ")\n";
              MessageBody(m, 2, 0);
            }
          });
      if (json_) w_.EndArray();
    }
  }

  // RunDump must write the enclosing objects through this same writer, since a second writer on
  // the stream would not know which levels are open or where a comma is due.
  JsonWriter& writer() { return w_; }

 private:
  // Opens each of `ids` in turn and hands it to `show` with its ID and its place (from 1); one
  // that does not open is reported as skipped, and still counts for the places after it.
  template <typename Open, typename Show>
  void EachOpened(const std::vector<Nid>& ids, const char* what, Open open, Show show) {
    int n = 0;
    for (Nid id : ids) {
      ++n;
      auto item = open(id);
      if (!item.ok()) {
        err_ << "warning: " << what << " skipped: " << item.message() << "\n";
        continue;
      }
      // `item` lives only until the end of this pass, so `show` must not keep a reference to it.
      show(*item, id, n);
    }
  }

  bool json_;
  std::ostream& out_;
  std::ostream& err_;
  JsonWriter w_;
};

// A folder name as folder paths compare it: trimmed, A-Z in upper case (as --exclude-folder and
// the merge's folder matching do).
std::string FoldName(std::string_view name) {
  // The range from '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
  // Spelling it out keeps the result independent of the locale.
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  std::string folded(name);
  // Only a-z change. Other bytes, such as those of UTF-8 letters with accents, stay as they are,
  // so such letters still differ by case.
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// Gives names already folded, which is the form StartsWith expects of a filter. Empty parts are
// dropped, so "/Inbox//Old/" gives "INBOX" and "OLD", and a text of only slashes and blanks gives
// no names, which selects every folder.
std::vector<std::string> SplitPath(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, '/')) {
    part = FoldName(part);
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Compares the names of `path` from position `from` on with an already folded `filter`; only the
// path's side is folded here. `from` must not exceed path.size(), or the unsigned subtraction
// would wrap. Both values in use keep to that: 0, and a top_depth that was the path's length at
// the top folder.
bool StartsWith(const std::vector<std::string>& path, std::size_t from,
                const std::vector<std::string>& filter) {
  // Too few names left means the folder lies above the one named. With filter INBOX, OLD and
  // `from` 1, the path "Top of Personal Folders", "Inbox" leaves 1 name against 2 and does not
  // match.
  if (path.size() - from < filter.size()) return false;
  for (std::size_t i = 0; i < filter.size(); ++i) {
    if (FoldName(path[from + i]) != filter[i]) return false;
  }
  return true;
}

// Whether a folder is the one `filter` names or lies below it. A filter is a path below the top
// of the personal folders; one that names no such folder is taken from the root, so that the
// other folders of the hierarchy (search folders) can be named too.
bool UnderFilter(const FolderVisit& v, const std::vector<std::string>& filter, bool from_root) {
  // `from_root` is settled once for the whole store, so one walk never mixes the two readings.
  // When counting from the top, the top folder itself has no names left and so matches no filter
  // that has names.
  if (from_root) return StartsWith(v.path, 0, filter);
  return v.top_depth != std::string::npos && StartsWith(v.path, v.top_depth, filter);
}

// Whether any folder of the store matches `filter` below the top of the personal folders.
bool FilterNamesAFolderBelowTop(const Store& store, const Folder& root,
                                const std::vector<std::string>& filter) {
  bool found = false;
  // Warnings of this trial walk are dropped, because the command's own walk meets the same folders
  // and reports them.
  std::ostringstream ignored;
  WalkFolders(store, root, ignored, [&](const FolderVisit& v) {
    // The callback cannot stop the walk, so after a hit the remaining folders are visited without
    // being compared. The lengths must be equal here: the filter has to name this very folder, not
    // one above it.
    found = found ||
            (v.top_depth != std::string::npos && v.path.size() - v.top_depth == filter.size() &&
             StartsWith(v.path, v.top_depth, filter));
  });
  return found;
}

// A folder path as a command takes it (see inspect.h): empty for every folder.
struct FolderFilter {
  // Folded names from SplitPath, outermost first.
  std::vector<std::string> names;
  bool from_root = false;
  bool Matches(const FolderVisit& v) const {
    return names.empty() || UnderFilter(v, names, from_root);
  }
};

// Costs a full walk of the hierarchy unless the text is empty. A folder below the top wins over
// one of the same name directly under the root. A path that names neither also ends with from_root
// set; it then matches nothing, and the command reports that there is no such folder.
FolderFilter MakeFolderFilter(const Store& store, const Folder& root, const std::string& text) {
  FolderFilter filter{SplitPath(text)};
  filter.from_root =
      !filter.names.empty() && !FilterNamesAFolderBelowTop(store, root, filter.names);
  return filter;
}

// The path shown for a folder: below the top of the personal folders when it lies there.
std::string ShownPath(const FolderVisit& v) {
  // Below the top, the names down to and including it are cut off: depth 1 turns "Top of Personal
  // Folders", "Inbox", "Old" into "Inbox/Old". The top folder itself therefore gives an empty
  // text.
  if (v.top_depth == std::string::npos) return JoinPath(v.path);
  return JoinPath(std::vector<std::string>(
      v.path.begin() + static_cast<std::ptrdiff_t>(v.top_depth), v.path.end()));
}

}  // namespace

// Folders that are skipped on the way leave the status at 0; only a store that does not open gives
// 1.
int RunTree(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  auto opened = OpenStore(path, err);
  if (!opened) return 1;
  const Store& store = *opened->store;
  const Folder& root = opened->root;
  ReportWarnings(store, err);
  if (json) {
    JsonWriter w(out);
    w.BeginObject();
    w.Key("store");
    w.String(store.display_name());
    w.Key("folders");
    w.BeginArray();
    // JSON is a flat list in walk order. Nesting shows only in each folder's full path from the
    // root, and associated items are not counted there.
    WalkFolders(store, root, err, [&](const FolderVisit& v) {
      w.BeginObject();
      w.Key("path");
      w.BeginArray();
      for (const auto& name : v.path) w.String(name);
      w.EndArray();
      w.Key("items");
      w.UnsignedNumber(CountItems(*v.folder, false));
      w.EndObject();
    });
    w.EndArray();
    w.EndObject();
    out << "\n";
    return 0;
  }
  out << store.display_name() << "\n";
  WalkFolders(store, root, err, [&](const FolderVisit& v) {
    const std::size_t items = CountItems(*v.folder, false);
    // Two spaces for each name on the path, so folders directly under the root are indented by 2
    // below the store's name.
    out << std::string(2 * v.path.size(), ' ') << v.path.back() << " (" << items
        << (items == 1 ? " item" : " items");
    std::size_t hidden = CountItems(*v.folder, true);
    if (hidden > 0) out << ", " << hidden << " associated";
    out << ")\n";
  });
  return 0;
}

// The store's own properties are written first, whatever the filter says; the filter applies to
// folders only.
int RunDump(const std::string& path, const std::string& folder, bool json, std::ostream& out,
            std::ostream& err) {
  auto opened = OpenStore(path, err);
  if (!opened) return 1;
  const Store& store = *opened->store;
  const Folder& root = opened->root;
  ReportWarnings(store, err);
  const FolderFilter filter = MakeFolderFilter(store, root, folder);
  Dumper d(json, out, err);
  // Without a filter there is nothing to miss, so a store with no folders is still a success.
  bool matched = filter.names.empty();
  if (json) {
    JsonWriter& w = d.writer();
    w.BeginObject();
    w.Key("store");
    w.BeginObject();
    d.Properties(store.properties(), 0);
    w.EndObject();
    w.Key("folders");
    w.BeginArray();
  } else {
    out << "Store\n";
    d.Properties(store.properties(), 2);
  }
  WalkFolders(store, root, err, [&](const FolderVisit& v) {
    // Returning skips only this folder's output. The walk still goes on below it, where the named
    // folder may lie.
    if (!filter.Matches(v)) return;
    matched = true;
    if (json) {
      JsonWriter& w = d.writer();
      w.BeginObject();
      w.Key("path");
      w.BeginArray();
      for (const auto& name : v.path) w.String(name);
      w.EndArray();
      d.Properties(v.folder->properties(), 0);
      d.FolderContents(store, *v.folder);
      w.EndObject();
    } else {
      // Shows the full path from the root, unlike the list command, which shortens it with
      // ShownPath.
      out << "Folder " << JoinPath(v.path) << " (nid " << Hex(v.folder->nid()) << ")\n";
      d.Properties(v.folder->properties(), 2);
      d.FolderContents(store, *v.folder);
    }
  });
  if (json) {
    d.writer().EndArray();
    d.writer().EndObject();
    out << "\n";
  }
  // Tested after the closing brackets, so in JSON mode even a failed lookup leaves a complete
  // document with an empty "folders" array.
  if (!matched) {
    err << "zorvane-pst: no folder \"" << folder << "\" in " << path << "\n";
    return 1;
  }
  return 0;
}

// Counts by walking all folders first and prints afterwards. The store's warnings become part of
// the result on `out`, while those of the walk go to `err`.
int RunInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  auto opened = OpenStore(path, err);
  if (!opened) return 1;
  const Store& store = *opened->store;
  const Folder& root = opened->root;
  std::size_t folders = 0, messages = 0, associated = 0;
  WalkFolders(store, root, err, [&](const FolderVisit& v) {
    ++folders;
    messages += CountItems(*v.folder, false);
    associated += CountItems(*v.folder, true);
  });
  // Items placed directly in the root folder count too.
  messages += CountItems(root, false);
  // WalkFolders never visits the root, so its items are added here; the root is not included in
  // `folders`.
  associated += CountItems(root, true);
  const auto& h = store.database().header();
  // Every encoding other than kNone and kPermute is shown as "high", and below every format other
  // than kAnsi as "Unicode".
  const char* encoding = store.encoding() == pst::BlockEncoding::kNone      ? "none"
                         : store.encoding() == pst::BlockEncoding::kPermute ? "compressible"
                                                                            : "high";
  const char* format = store.format() == pst::FileFormat::kAnsi ? "ANSI" : "Unicode";
  // Only whether there is a password: its CRC is all Outlook checks, so showing it would give
  // away a string that opens the file.
  if (json) {
    JsonWriter w(out);
    w.BeginObject();
    w.Key("file");
    w.String(path);
    w.Key("format");
    w.String(format);
    w.Key("version");
    w.UnsignedNumber(h.version);
    w.Key("encoding");
    w.String(encoding);
    w.Key("size");
    w.UnsignedNumber(store.file_size());
    w.Key("store_name");
    w.String(store.display_name());
    w.Key("password_protected");
    w.Bool(store.password_protected());
    w.Key("folders");
    w.UnsignedNumber(folders);
    w.Key("messages");
    w.UnsignedNumber(messages);
    w.Key("associated");
    w.UnsignedNumber(associated);
    w.Key("named_properties");
    w.UnsignedNumber(store.named_properties().entries().size());
    w.Key("warnings");
    w.BeginArray();
    for (const auto& warning : store.warnings()) w.String(warning);
    w.EndArray();
    w.EndObject();
    out << "\n";
    return 0;
  }
  out << "File:           " << path << "\n";
  out << "Format:         " << format << " (version " << h.version << ")\n";
  out << "Encoding:       " << encoding << "\n";
  out << "Size:           " << store.file_size() << " bytes\n";
  out << "Store name:     " << store.display_name() << "\n";
  out << "Password:       " << (store.password_protected() ? "yes" : "no") << "\n";
  out << "Folders:        " << folders << "\n";
  out << "Messages:       " << messages << "\n";
  out << "Associated:     " << associated << "\n";
  out << "Named props:    " << store.named_properties().entries().size() << "\n";
  for (const auto& w : store.warnings()) out << "Warning:        " << w << "\n";
  return 0;
}

namespace {

// Where a finding of the check was made: what it names first after the file ("folder 0x8062",
// "block 0x24", "page at offset 0x8200"), or "" when it speaks of the whole file (the header).
std::string FindingLocation(const std::string& path, std::string_view line) {
  // The file name is removed first, so that words or a "0x" in the path are not taken for a
  // location.
  if (line.substr(0, path.size() + 2) == path + ": ") line.remove_prefix(path.size() + 2);
  std::size_t end = 0;
  // Looks at four words at most, just enough for "page at offset 0x8200". In "folder 0x8062: text"
  // the second word starts at 7 and is 7 long, so the first 14 characters are taken and the colon
  // is then trimmed, leaving "folder 0x8062".
  for (int words = 0; words < 4 && end < line.size(); ++words) {
    const std::size_t space = line.find(' ', end);
    const std::string_view word =
        line.substr(end, space == std::string_view::npos ? std::string_view::npos : space - end);
    if (word.substr(0, 2) == "0x") {
      std::string_view location = line.substr(0, end + word.size());
      while (!location.empty() &&
             (location.back() == ',' || location.back() == ':' || location.back() == ')')) {
        location.remove_suffix(1);
      }
      return std::string(location);
    }
    // No space after this word means it was the last one, and it has been tested already.
    if (space == std::string_view::npos) break;
    end = space + 1;
  }
  return "";
}

}  // namespace

int RunCheck(const std::string& path, bool strict, bool json, std::ostream& out,
             std::ostream& err) {
  // A file that cannot be opened at all, or is no PST, is not a file with problems: say so apart.
  {
    auto file = platform::FileSystem::Default().OpenSource(path);
    if (!file.ok()) {
      err << "zorvane-pst: " << file.message() << "\n";
      return 2;
    }
    std::uint8_t magic[4] = {};
    // The size is tested first, so that the read is tried only when four bytes are there. sizeof
    // magic is 4, which keeps the literal's terminator out of the comparison.
    if ((*file)->size() < sizeof magic || !(*file)->ReadAt(0, magic).ok() ||
        std::memcmp(magic, "!BDN", sizeof magic) != 0) {
      err << "zorvane-pst: " << path << ": not a PST file\n";
      return 2;
    }
  }
  // The file object used for the test above is gone by now; the check starts again from the path.
  const pst::CheckReport report = pst::CheckPstReport(path, {.strict = strict});
  if (json) {
    JsonWriter w(out);
    w.BeginObject();
    w.Key("file");
    w.String(path);
    w.Key("strict");
    w.Bool(strict);
    w.Key("clean");
    // Only problems decide this flag and the exit status. Notes are listed but change neither.
    w.Bool(report.problems.empty());
    w.Key("problems");
    w.UnsignedNumber(report.problems.size());
    w.Key("notes");
    w.UnsignedNumber(report.notes.size());
    w.Key("findings");
    w.BeginArray();
    // `text` keeps the whole line, including the file name; `location` is an extract from it and
    // may be empty.
    auto finding = [&](const char* kind, const std::string& line) {
      w.BeginObject();
      w.Key("kind");
      w.String(kind);
      w.Key("location");
      w.String(FindingLocation(path, line));
      w.Key("text");
      w.String(line);
      w.EndObject();
    };
    for (const std::string& line : report.problems) finding("problem", line);
    for (const std::string& line : report.notes) finding("note", line);
    w.EndArray();
    w.EndObject();
    out << "\n";
  } else {
    for (const std::string& line : report.problems) out << line << '\n';
    for (const std::string& line : report.notes) out << "note: " << line << '\n';
    if (report.problems.empty()) out << path << ": no problems found\n";
  }
  return report.problems.empty() ? 0 : 1;
}

namespace {

// The kind of item a message class names, as the merge's --only names kinds.
const char* KindOf(const std::string& message_class) {
  // Folded to upper case, so the prefixes below must be written in upper case too.
  const std::string c = FoldName(message_class);
  auto is = [&](std::string_view prefix) {
    // A prefix counts only when it is the whole class or is followed by a dot. "IPM.TASK.X" is a
    // task by the first test, but in "IPM.TASKREQUEST" an R follows, so that class needs its own
    // entry.
    return c == prefix || (c.size() > prefix.size() && c.compare(0, prefix.size(), prefix) == 0 &&
                           c[prefix.size()] == '.');
  };
  if (is("IPM.CONTACT") || is("IPM.DISTLIST")) return "contact";
  if (is("IPM.APPOINTMENT")) return "appointment";
  if (is("IPM.TASK") || is("IPM.TASKREQUEST")) return "task";
  if (is("IPM.STICKYNOTE")) return "note";
  if (is("IPM.ACTIVITY")) return "journal";
  // Everything else, including an empty class, is mail: "IPM.Note" as well as
  // "IPM.Schedule.Meeting.Request".
  return "mail";
}

}  // namespace

// Writes each item as soon as it is opened, ordinary messages only; associated ones are not
// listed.
int RunList(const std::string& path, const std::string& folder, bool json, std::ostream& out,
            std::ostream& err) {
  auto opened = OpenStore(path, err);
  if (!opened) return 1;
  const Store& store = *opened->store;
  const Folder& root = opened->root;
  ReportWarnings(store, err);
  const FolderFilter filter = MakeFolderFilter(store, root, folder);
  JsonWriter w(out);
  if (json) w.BeginArray();
  bool matched = filter.names.empty();
  // Set when a folder's contents or a message cannot be read. The listing goes on, and the final
  // status becomes 1.
  bool damaged = false;
  WalkFolders(store, root, err, [&](const FolderVisit& v) {
    if (!filter.Matches(v)) return;
    matched = true;
    auto ids = v.folder->MessageIds(false);
    if (!ids.ok()) {
      err << "warning: contents of \"" << ShownPath(v) << "\" skipped: " << ids.message() << "\n";
      damaged = true;
      return;
    }
    const std::string shown = ShownPath(v);
    for (Nid id : *ids) {
      auto m = store.OpenMessage(id);
      if (!m.ok()) {
        err << "warning: message skipped: " << m.message() << "\n";
        damaged = true;
        continue;
      }
      const PropertySet& p = m->properties();
      const auto time = pst::ItemFilterTime(*m);
      const std::string date = time ? FormatFileTime(static_cast<std::uint64_t>(*time)) : "";
      std::string sender = p.GetString(pst::prop_id::kSenderName).value_or("");
      // The second name is used also when the first is present but empty.
      if (sender.empty()) sender = p.GetString(pst::prop_id::kSentRepresentingName).value_or("");
      const auto size = pst::ItemStoredSize(*m);
      const auto attachments = m->AttachmentIds();
      // Attachments that cannot be listed count as 0, as does a size that cannot be determined;
      // neither marks the run as damaged.
      const std::size_t attachment_count = attachments.ok() ? attachments->size() : 0;
      const char* kind = KindOf(m->message_class());
      if (json) {
        w.BeginObject();
        w.Key("folder");
        w.String(shown);
        w.Key("nid");
        w.String(Hex(id));
        w.Key("kind");
        w.String(kind);
        w.Key("class");
        w.String(m->message_class());
        w.Key("date");
        w.String(date);
        w.Key("sender");
        w.String(sender);
        w.Key("subject");
        w.String(m->subject());
        w.Key("size");
        w.UnsignedNumber(size.ok() ? *size : 0);
        w.Key("attachments");
        w.UnsignedNumber(attachment_count);
        w.EndObject();
      } else {
        // A missing date or sender becomes "-" in text, while JSON keeps the empty string. The
        // subject is written as it is, even when empty.
        out << shown << '\t' << kind << '\t' << (date.empty() ? "-" : date) << '\t'
            << (sender.empty() ? "-" : sender) << '\t' << m->subject() << '\t'
            << (size.ok() ? *size : 0) << '\t' << attachment_count << '\n';
      }
    }
  });
  if (json) {
    w.EndArray();
    out << "\n";
  }
  // Checked after the array is closed, so JSON output is complete in this case too.
  if (!matched) {
    err << "zorvane-pst: no folder \"" << folder << "\" in " << path << "\n";
    return 1;
  }
  return damaged ? 1 : 0;
}

}  // namespace zorvane::cli
