// Reads a converted PST back with our own reader: every message of every folder with its folder
// name, and named properties looked up by their set and long ID.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pst/messaging/store.h"

namespace zorvane::sources::testing {

// Opens a finished PST and hands each message to a callback, one folder at a time, subfolders
// after the folder's own messages. Named properties have no fixed 16-bit ID; the store's table
// maps a set and long ID to one, so a view carries the store beside the message. The typed getters
// look the ID up there, then read it from the message, and an unmapped name gives nullopt. Both
// pointers belong to ForEachItem, so a callback must copy whatever it keeps.
struct ItemView {
  std::string folder;
  const pst::Message* message;
  const pst::Store* store;

  std::optional<std::uint16_t> Id(const pst::Guid& set, std::uint32_t long_id) const {
    for (const pst::NamedProperty& n : store->named_properties().entries()) {
      if (!n.is_string && n.guid == set && n.number == long_id) return n.id;
    }
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> Binary(const pst::Guid& set, std::uint32_t l) const {
    auto id = Id(set, l);
    return id ? message->properties().GetBinary(*id) : std::nullopt;
  }
  std::optional<std::string> String(const pst::Guid& set, std::uint32_t l) const {
    auto id = Id(set, l);
    return id ? message->properties().GetString(*id) : std::nullopt;
  }
  std::optional<std::int32_t> Int32(const pst::Guid& set, std::uint32_t l) const {
    auto id = Id(set, l);
    return id ? message->properties().GetInt32(*id) : std::nullopt;
  }
  std::optional<std::int64_t> Int64(const pst::Guid& set, std::uint32_t l) const {
    auto id = Id(set, l);
    return id ? message->properties().GetInt64(*id) : std::nullopt;
  }
  std::optional<bool> Bool(const pst::Guid& set, std::uint32_t l) const {
    auto id = Id(set, l);
    return id ? message->properties().GetBool(*id) : std::nullopt;
  }
};

// Calls `visit` for each message of the store, folder by folder.
inline void ForEachItem(const std::string& path,
                        const std::function<void(const ItemView&)>& visit) {
  auto store = pst::Store::Open(path);
  ASSERT_TRUE(store.ok()) << store.message();
  // A std::function, because the lambda has to call itself. A failed ASSERT returns from the
  // current call only: the test is marked failed, but the walk goes on with the sibling folders.
  std::function<void(pst::Nid)> walk = [&](pst::Nid nid) {
    auto folder = (*store)->OpenFolder(nid);
    ASSERT_TRUE(folder.ok()) << folder.message();
    auto messages = folder->MessageIds(false);
    ASSERT_TRUE(messages.ok()) << messages.message();
    for (pst::Nid m : *messages) {
      auto message = (*store)->OpenMessage(m);
      ASSERT_TRUE(message.ok()) << message.message();
      // `message` lives for this one iteration, so the view is dead once `visit` returns.
      visit(ItemView{folder->name(), &*message, store->get()});
    }
    auto subfolders = folder->SubfolderIds();
    ASSERT_TRUE(subfolders.ok()) << subfolders.message();
    for (pst::Nid s : *subfolders) walk(s);
  };
  auto root = (*store)->OpenRootFolder();
  ASSERT_TRUE(root.ok()) << root.message();
  walk(root->nid());
}

}  // namespace zorvane::sources::testing
