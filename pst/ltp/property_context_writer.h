// PropertyBag and WritePropertyContext: the properties of one object (store, folder, message,
// attachment) gathered in memory and written as a property context: small fixed values inline,
// others in the node's heap, values too large for the heap in subnodes of the node.
//
// A value that must not be held in memory (a large attachment) is written beforehand as a data
// tree through DataTreeWriter and added with SetWritten. Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/property_types.h"
#include "pst/ndb/database_writer.h"
#include "pst/ndb/format.h"

namespace zorvane::pst {

// Where a node's contents went: its data tree and its subnode tree (either may be 0).
struct NodeContents {
  Bid data = 0;
  Bid subnodes = 0;
};

class PropertyBag {
 public:
  struct Value {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> bytes;  // the value as the format stores it
    Bid written = 0;                  // non-zero: the value is this data tree, already written
  };

  // The bytes as stored: little-endian numbers, UTF-16LE text without terminator, the
  // format's layout for multi-valued types.
  void Set(PropertyTag tag, std::vector<std::uint8_t> bytes);
  void SetInt32(std::uint16_t id, std::uint32_t value);
  void SetBool(std::uint16_t id, bool value);
  void SetInt64(std::uint16_t id, std::uint16_t type, std::uint64_t value);
  void SetString(std::uint16_t id, std::string_view utf8);
  void SetBinary(std::uint16_t id, std::span<const std::uint8_t> bytes);
  // A value already written as a data tree whose reference passes to the bag's node.
  void SetWritten(PropertyTag tag, Bid data_tree);
  void Erase(std::uint16_t id) { values_.erase(id); }

  const Value* Find(std::uint16_t id) const;
  const std::map<std::uint16_t, Value>& values() const { return values_; }

 private:
  std::map<std::uint16_t, Value> values_;  // by property ID, the order of the PC's index
};

// Writes the bag as a property context. The returned blocks are new references for the caller
// to hand to NodeDatabaseWriter::PutNode (or a subnode entry).
Result<NodeContents> WritePropertyContext(NodeDatabaseWriter* db, const PropertyBag& bag);

// Writes heap blocks as one node's data tree.
Result<Bid> WriteHeapBlocks(NodeDatabaseWriter* db,
                            const std::vector<std::vector<std::uint8_t>>& blocks);

}  // namespace zorvane::pst
