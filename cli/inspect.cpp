#include "cli/inspect.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "cli/json_writer.h"
#include "cli/value_format.h"
#include "pst/messaging/store.h"

namespace zorvane::cli {
namespace {

using pst::Attachment;
using pst::Folder;
using pst::Message;
using pst::Nid;
using pst::PropertySet;
using pst::Store;

struct FolderVisit {
  const Folder* folder;
  std::vector<std::string> path;  // names below the root folder down to this folder
};

// Walks the folders below the root depth-first in hierarchy-table order. A folder that cannot
// be read is reported and skipped; a folder reached twice (a damaged hierarchy) is not entered
// again.
void WalkFolders(const Store& store, const Folder& root, std::ostream& err,
                 const std::function<void(const FolderVisit&)>& visit) {
  std::set<Nid> seen{root.nid()};
  std::function<void(const Folder&, std::vector<std::string>&)> walk =
      [&](const Folder& parent, std::vector<std::string>& path) {
        auto ids = parent.SubfolderIds();
        if (!ids.ok()) {
          err << "warning: subfolders of \"" << parent.name() << "\" skipped: " << ids.message()
              << "\n";
          return;
        }
        for (Nid id : *ids) {
          if (path.size() >= static_cast<std::size_t>(pst::format::limits::kMaxFolderDepth)) {
            err << "warning: folders nest too deeply below \"" << parent.name() << "\"\n";
            return;
          }
          if (!seen.insert(id).second) {
            err << "warning: folder 0x" << std::hex << id << std::dec
                << " appears twice in the hierarchy; skipped\n";
            continue;
          }
          auto folder = store.OpenFolder(id);
          if (!folder.ok()) {
            err << "warning: folder skipped: " << folder.message() << "\n";
            continue;
          }
          path.push_back(folder->name());
          visit({&*folder, path});
          walk(*folder, path);
          path.pop_back();
        }
      };
  std::vector<std::string> path;
  walk(root, path);
}

std::string JoinPath(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& name : path) {
    if (!out.empty()) out += "/";
    out += name;
  }
  return out;
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string TagText(const pst::PropertyValue& v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v.tag());
  return buf;
}

// A store opened for a command, with its root folder.
struct OpenedStore {
  std::unique_ptr<Store> store;
  Folder root;
};

// Empty, after saying why on `err`, when the file or its root folder cannot be opened.
std::optional<OpenedStore> OpenStore(const std::string& path, std::ostream& err) {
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

void ReportWarnings(const Store& store, std::ostream& err) {
  for (const auto& w : store.warnings()) err << "warning: " << store.path() << ": " << w << "\n";
}

std::size_t CountItems(const Folder& folder, bool associated) {
  auto ids = folder.MessageIds(associated);
  return ids.ok() ? ids->size() : 0;
}

// ---- dump ----

class Dumper {
 public:
  Dumper(bool json, std::ostream& out, std::ostream& err)
      : json_(json), out_(out), err_(err), w_(out) {}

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

  void MessageBody(const Message& m, int indent, int depth) {
    Properties(m.properties(), indent + 2);
    auto recipients = m.Recipients();
    if (!recipients.ok()) err_ << "warning: recipients skipped: " << recipients.message() << "\n";
    if (json_) {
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
            if (json_) {
              w_.BeginObject();
              Properties(a.properties(), 0);
            } else {
              out_ << std::string(indent + 2, ' ') << "Attachment " << n << "\n";
              Properties(a.properties(), indent + 4);
            }
            if (a.is_embedded_message()) {
              // Embedded messages nest; a damaged file could nest them without end.
              auto e = depth < pst::format::limits::kMaxEmbeddingDepth
                           ? a.OpenEmbeddedMessage()
                           : Result<Message>(Status::Error("embedded messages nest too deeply"));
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
      show(*item, id, n);
    }
  }

  bool json_;
  std::ostream& out_;
  std::ostream& err_;
  JsonWriter w_;
};

bool UnderFilter(const std::vector<std::string>& path, const std::vector<std::string>& filter) {
  if (path.size() < filter.size()) return false;
  for (std::size_t i = 0; i < filter.size(); ++i) {
    if (path[i] != filter[i]) return false;
  }
  return true;
}

std::vector<std::string> SplitPath(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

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
    out << std::string(2 * v.path.size(), ' ') << v.path.back() << " ("
        << CountItems(*v.folder, false) << " items";
    std::size_t hidden = CountItems(*v.folder, true);
    if (hidden > 0) out << ", " << hidden << " associated";
    out << ")\n";
  });
  return 0;
}

int RunDump(const std::string& path, const std::string& folder, bool json, std::ostream& out,
            std::ostream& err) {
  auto opened = OpenStore(path, err);
  if (!opened) return 1;
  const Store& store = *opened->store;
  const Folder& root = opened->root;
  ReportWarnings(store, err);
  const auto filter = SplitPath(folder);
  Dumper d(json, out, err);
  bool matched = filter.empty();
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
    if (!UnderFilter(v.path, filter)) return;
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
  if (!matched) {
    err << "zorvane-pst: no folder \"" << folder << "\" in " << path << "\n";
    return 1;
  }
  return 0;
}

int RunInfo(const std::string& path, std::ostream& out, std::ostream& err) {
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
  associated += CountItems(root, true);
  const auto& h = store.database().header();
  const char* encoding = store.encoding() == pst::BlockEncoding::kNone      ? "none"
                         : store.encoding() == pst::BlockEncoding::kPermute ? "compressible"
                                                                            : "high";
  out << "File:           " << path << "\n";
  out << "Format:         " << (store.format() == pst::FileFormat::kAnsi ? "ANSI" : "Unicode")
      << " (version " << h.version << ")\n";
  out << "Encoding:       " << encoding << "\n";
  out << "Size:           " << store.file_size() << " bytes\n";
  out << "Store name:     " << store.display_name() << "\n";
  if (store.password_protected()) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08x", store.password_crc());
    out << "Password:       yes (CRC " << crc << ")\n";
  } else {
    out << "Password:       no\n";
  }
  out << "Folders:        " << folders << "\n";
  out << "Messages:       " << messages << "\n";
  out << "Associated:     " << associated << "\n";
  out << "Named props:    " << store.named_properties().entries().size() << "\n";
  for (const auto& w : store.warnings()) out << "Warning:        " << w << "\n";
  return 0;
}

}  // namespace zorvane::cli
