/*
 * Gets at a property value's bytes wherever they are kept. Each reader first asks in_subnode(): a
 * small value is served from its span, a large one by opening the subnode of the owning node and
 * then its data tree, with a failure of either step passed on to the caller.
 */
#include "pst/ltp/property_value.h"

#include <algorithm>
#include <cstring>

#include "pst/util/endian.h"

namespace zorvane::pst {

std::optional<ObjectReference> StoredObject(const PropertyValue& value) {
  if (value.type != prop_type::kObject || value.in_subnode() || value.data.size() < 8) return {};
  return ObjectReference{LoadU32(value.data.data()), LoadU32(value.data.data() + 4)};
}

Result<std::uint64_t> SubnodeValueSize(const Node& owner, Nid subnode) {
  auto node = owner.OpenSubnode(subnode);
  if (!node.ok()) return node.status();
  auto tree = node->OpenData();
  if (!tree.ok()) return tree.status();
  return tree->size();
}

Result<std::vector<std::uint8_t>> ReadValue(const Node& owner, const PropertyValue& value,
                                            std::uint64_t limit) {
  if (!value.in_subnode()) return std::vector<std::uint8_t>(value.data.begin(), value.data.end());
  auto node = owner.OpenSubnode(value.subnode);
  if (!node.ok()) return node.status();
  auto tree = node->OpenData();
  if (!tree.ok()) return tree.status();
  return tree->ReadAll(limit);
}

Result<ValueStream> ValueStream::Open(const Node& owner, const PropertyValue& value) {
  ValueStream stream;
  if (!value.in_subnode()) {
    // The stream borrows these bytes, so whatever owns them must outlive it.
    stream.inline_ = value.data;
    return stream;
  }
  auto node = owner.OpenSubnode(value.subnode);
  if (!node.ok()) return node.status();
  auto tree = node->OpenData();
  if (!tree.ok()) return tree.status();
  stream.stream_.emplace(std::move(*tree));
  return stream;
}

Result<std::size_t> ValueStream::Read(std::span<std::uint8_t> out) {
  if (stream_) return stream_->Read(out);
  // The position never passes the end, so the subtraction cannot wrap. Ten bytes read through a
  // 4-byte buffer come as 4, 4, 2 and then 0.
  std::size_t n = std::min(out.size(), inline_.size() - position_);
  if (n > 0) std::memcpy(out.data(), inline_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace zorvane::pst
