// PropertyValue: one property as stored (ID, type and raw bytes), and ValueStream, which reads
// a value of any size in order.
//
// Values are kept exactly as the file holds them so they can be copied into another store
// bit for bit. Small values are spans into heap or row storage owned by the property context
// or table row they came from (which must outlive them); large ones live in a subnode of the
// owning node and are reached through ValueStream without loading them whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/property_types.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/node.h"

namespace zorvane::pst {

struct PropertyValue {
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  std::span<const std::uint8_t> data;  // the bytes, unless the value lives in a subnode
  Nid subnode = 0;                     // non-zero: the value is the data of this subnode
  std::uint64_t size = 0;              // bytes of the value (known also for subnode values)

  PropertyTag tag() const { return MakeTag(id, type); }
  bool in_subnode() const { return subnode != 0; }
};

// What a PtypObject value holds: the subnode of the owning node that stores the object (an
// embedded message, an OLE object) and the object's size as the value gives it.
struct ObjectReference {
  Nid subnode = 0;
  std::uint32_t size = 0;
};
// Empty when the value is not a PtypObject or its 8 bytes are missing.
std::optional<ObjectReference> StoredObject(const PropertyValue& value);

// The size of a value held in a subnode of `owner`, read from its data tree.
Result<std::uint64_t> SubnodeValueSize(const Node& owner, Nid subnode);

// Reads the whole value into memory; fails when it is larger than `limit`.
Result<std::vector<std::uint8_t>> ReadValue(const Node& owner, const PropertyValue& value,
                                            std::uint64_t limit);

class ValueStream {
 public:
  static Result<ValueStream> Open(const Node& owner, const PropertyValue& value);
  std::uint64_t size() const { return stream_ ? stream_->size() : inline_.size(); }
  // Reads up to out.size() bytes; 0 at the end.
  Result<std::size_t> Read(std::span<std::uint8_t> out);

 private:
  ValueStream() = default;
  std::span<const std::uint8_t> inline_;
  std::size_t position_ = 0;
  std::optional<DataStream> stream_;
};

}  // namespace zorvane::pst
