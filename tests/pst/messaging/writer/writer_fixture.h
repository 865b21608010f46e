// Helpers shared by the writer tests: reading folder trees back with our reader and with
// python3-pypff, and running the independent command-line readers through the shell.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pst/ltp/property_context.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"
#include "pst/ndb/database.h"
#include "pst/ndb/node.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst::testing {

// Options for a new store of that display name.
inline PstCreateOptions NamedStore(const char* name) {
  PstCreateOptions options;
  options.display_name = name;
  return options;
}

// Lines (a checker's findings, a listing) as one text, so a failure shows them all.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A note with `subject` and one attachment by value, data.bin, whose data is the data tree
// `data` (written beforehand with a DataTreeWriter).
inline NewMessage MessageWithAttachedData(const std::string& subject, Bid data) {
  NewMessage m;
  m.properties.SetString(prop_id::kMessageClass, "IPM.Note");
  m.properties.SetString(prop_id::kSubject, subject);
  NewAttachment a;
  a.properties.SetWritten(MakeTag(prop_id::kAttachDataBinary, prop_type::kBinary), data);
  a.properties.SetInt32(prop_id::kAttachMethod, attach_method::kByValue);
  a.properties.SetString(prop_id::kAttachLongFilename, "data.bin");
  m.attachments.push_back(std::move(a));
  return m;
}

// The data of the message's only attachment, as our reader streams it (empty, and a failure
// recorded, when there is not exactly one or it cannot be read).
inline std::vector<std::uint8_t> OnlyAttachmentData(const Message& message) {
  auto ids = message.AttachmentIds();
  EXPECT_TRUE(ids.ok() && ids->size() == 1);
  if (!ids.ok() || ids->size() != 1) return {};
  auto attachment = message.OpenAttachment(ids->at(0));
  EXPECT_TRUE(attachment.ok()) << attachment.message();
  if (!attachment.ok()) return {};
  auto stream = attachment->properties().OpenStream(*attachment->data());
  EXPECT_TRUE(stream.ok()) << stream.message();
  if (!stream.ok()) return {};
  std::vector<std::uint8_t> out, buffer(1 << 16);
  for (auto n = stream->Read(buffer); n.ok() && *n > 0; n = stream->Read(buffer)) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

inline CommandResult Run(const std::string& command) {
  CommandResult r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  r.status = pclose(pipe);
  return r;
}

inline bool HaveTool(const std::string& tool) {
  return Run("command -v " + tool + " >/dev/null").status == 0;
}

// The folder tree as indented lines "name" read through pypff (hierarchy order).
inline std::string PypffTree(const std::string& path) {
  std::string script =
      "import pypff,sys\n"
      "f=pypff.file(); f.open(sys.argv[1])\n"
      "def walk(x,d):\n"
      "  for i in range(x.number_of_sub_folders):\n"
      "    s=x.get_sub_folder(i); sys.stdout.buffer.write(((' '*d)+s.name+'\\n').encode())\n"
      "    walk(s,d+1)\n"
      "walk(f.get_root_folder(),0)\n";
  std::string script_path = path + ".walk.py";
  FILE* out = std::fopen(script_path.c_str(), "w");
  std::fputs(script.c_str(), out);
  std::fclose(out);
  CommandResult r = Run("/usr/bin/python3 " + script_path + " '" + path + "'");
  std::remove(script_path.c_str());
  return r.status == 0 ? r.output : "pypff failed: " + r.output;
}

// The same tree read with our reader through the hierarchy tables, from `folder` down.
inline void OurTree(const NodeDatabase& db, Nid folder, int depth, std::string* out) {
  auto node = db.OpenNode(format::SiblingNid(folder, format::kNidTypeHierarchyTable));
  ASSERT_TRUE(node.ok()) << node.message();
  auto table = TableContext::Open(*node);
  ASSERT_TRUE(table.ok()) << table.message();
  for (std::size_t r = 0; r < table->row_count(); ++r) {
    auto row = table->ReadRow(r);
    ASSERT_TRUE(row.ok()) << row.message();
    std::string name;
    for (const PropertyValue& v : row->values) {
      if (v.id == 0x3001) name = Utf16LeToUtf8(v.data);
    }
    *out += std::string(depth, ' ') + name + "\n";
    if (format::NidType(row->row_id) == format::kNidTypeNormalFolder) {
      OurTree(db, row->row_id, depth + 1, out);
    }
  }
}

}  // namespace zorvane::pst::testing
