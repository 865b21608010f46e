// PropertyBag and WritePropertyContext: the properties of one object (store, folder, message,
// attachment) gathered in memory and written as a property context: small fixed values inline,
// others in the node's heap, values too large for the heap in subnodes of the node.
//
// A value that must not be held in memory (a large attachment) is written beforehand as a data
// tree through DataTreeWriter and added with SetWritten. Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/property_types.h"
#include "pst/ndb/database_writer.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

// Where a node's contents went: its data tree and its subnode tree (either may be 0), and the
// bytes of its data.
struct NodeContents {
  Bid data = 0;
  Bid subnodes = 0;
  std::uint64_t data_size = 0;
};

class PropertyBag {
 public:
  struct Value {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> bytes;     // the value as the format stores it, owned ...
    std::span<const std::uint8_t> view;  // ... or borrowed (SetView), when bytes is empty
    Bid written = 0;                     // non-zero: the value is this data tree, already written

    std::span<const std::uint8_t> data() const {
      return bytes.empty() ? view : std::span<const std::uint8_t>(bytes);
    }
  };

  // The bytes as stored: little-endian numbers, UTF-16LE text without terminator, the
  // format's layout for multi-valued types.
  void Set(PropertyTag tag, std::vector<std::uint8_t> bytes);
  // Like Set, but the bytes stay where they are: they must outlive every use of the bag. Lets a
  // copy pass values from a source's heap to the writer without copying each one.
  void SetView(PropertyTag tag, std::span<const std::uint8_t> bytes);
  void SetInt32(std::uint16_t id, std::uint32_t value);
  void SetBool(std::uint16_t id, bool value);
  void SetInt64(std::uint16_t id, std::uint16_t type, std::uint64_t value);
  void SetString(std::uint16_t id, std::string_view utf8);
  // A PtypMultipleString value, e.g. a message's keywords.
  void SetStrings(std::uint16_t id, std::span<const std::string_view> utf8);
  void SetBinary(std::uint16_t id, std::span<const std::uint8_t> bytes);
  // A value already written as a data tree whose reference passes to the bag's node.
  void SetWritten(PropertyTag tag, Bid data_tree);
  void Erase(std::uint16_t id);
  // Empties the bag but keeps its capacity, so one bag can serve many objects.
  void Clear() { values_.clear(); }
  void Reserve(std::size_t n) { values_.reserve(n); }

  const Value* Find(std::uint16_t id) const;
  // Read back the way PropertySet reads a file's values; empty when missing or of another type.
  std::optional<std::int32_t> GetInt32(std::uint16_t id) const;
  // By property ID, the order of the PC's index.
  const std::vector<std::pair<std::uint16_t, Value>>& values() const { return values_; }

 private:
  Value& Slot(std::uint16_t id);
  std::vector<std::pair<std::uint16_t, Value>> values_;  // sorted by ID
};

// Writes the bag as a property context. The returned blocks are new references for the caller
// to hand to NodeDatabaseWriter::PutNode (or a subnode entry).
// `extra_subnodes` (recipient and attachment tables, attachments, embedded objects: anything
// whose NID type is not NID_TYPE_LTP) join the node's subnode tree and pass to it as well.
Result<NodeContents> WritePropertyContext(NodeDatabaseWriter* db, const PropertyBag& bag,
                                          std::span<const SubnodeEntry> extra_subnodes = {});

// Writes heap blocks as one node's data tree.
Result<Bid> WriteHeapBlocks(NodeDatabaseWriter* db,
                            const std::vector<std::vector<std::uint8_t>>& blocks,
                            std::uint64_t* data_size = nullptr);

}  // namespace zorvane::pst
