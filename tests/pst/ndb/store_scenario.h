// A small store written the way a merge writes one, for the fault tests: messages made from
// scratch in commits of two, then the messages of another store copied in, then Close().
#pragma once

#include <string>

#include "platform/status.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_copy.h"
#include "pst/messaging/store_writer.h"
#include "pst/ndb/database.h"

namespace zorvane::pst::testing {

inline constexpr int kScenarioMessages = 12;

inline NewMessage ScenarioMessage(int i) {
  NewMessage m;
  char subject[32];
  std::snprintf(subject, sizeof subject, "Message %04d", i);
  m.properties.SetString(prop_id::kMessageClass, "IPM.Note");
  m.properties.SetString(prop_id::kSubject, subject);
  m.properties.SetInt32(prop_id::kMessageFlags, 0x01);
  // Long enough for a data tree of several blocks.
  m.properties.SetString(prop_id::kBody, std::string(9000 + 1000 * i, static_cast<char>('a' + i)));
  return m;
}

// Writes the store; `*committed` is the number of messages the last successful commit holds,
// `*writer_failure` the writer's own first failure. `source` (may be empty) is copied in last.
inline Status WriteScenario(const std::string& path, const std::string& source, int* committed,
                            Status* writer_failure, void (*on_commit)(int) = nullptr,
                            platform::FileSystem* fs = nullptr) {
  *committed = 0;
  PstCreateOptions options;
  options.file_system = fs;  // both files are on it (null: the real file system)
  options.display_name = "Faults";
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  auto writer = PstWriter::Create(path, options);
  if (!writer.ok()) {
    *writer_failure = writer.status();
    return writer.status();
  }
  PstWriter& w = **writer;
  auto finish = [&](Status s) {
    *writer_failure = w.database().failure();
    return s;
  };
  if (on_commit) on_commit(0);
  for (int i = 1; i <= kScenarioMessages; ++i) {
    if (auto nid = WriteNewMessage(w, w.ipm_subtree(), ScenarioMessage(i)); !nid.ok()) {
      return finish(nid.status());
    }
    if (i % 2 == 0) {
      if (Status s = w.Commit(); !s.ok()) return finish(s);
      *committed = i;
      if (on_commit) on_commit(i);
    }
  }
  int total = kScenarioMessages;
  if (!source.empty()) {
    auto store = Store::Open(source, fs);
    if (!store.ok()) return finish(store.status());
    auto copied = CopyStoreContents(**store, w);
    if (!copied.ok()) return finish(copied.status());
    total += static_cast<int>(copied->messages);
  }
  if (Status s = w.Close(); !s.ok()) return finish(s);
  *committed = total;
  if (on_commit) on_commit(total);
  return finish(Status::Ok());
}

// Messages in the file (nodes of normal messages), or -1 when it does not open.
inline int CountMessages(const std::string& path, std::string* error,
                         platform::FileSystem* fs = nullptr) {
  auto db = NodeDatabase::Open(path, fs);
  if (!db.ok()) {
    *error = db.message();
    return -1;
  }
  int count = 0;
  Status s = (*db)->ForEachNode([&](const NodeEntry& e) {
    if (format::NidType(e.nid) == format::kNidTypeNormalMessage) ++count;
    return true;
  });
  if (!s.ok()) {
    *error = s.message();
    return -1;
  }
  return count;
}

}  // namespace zorvane::pst::testing
