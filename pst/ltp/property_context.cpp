/*
 * Reads a property context into a vector of values that point at their bytes instead of copying
 * them. Open opens the heap, walks the B-tree at its user root and resolves each record to inline
 * bytes, a heap allocation or a subnode, of which only the size is read. Find then searches that
 * vector by ID.
 */
#include "pst/ltp/property_context.h"

#include <algorithm>

#include "pst/ltp/bth.h"
#include "pst/ndb/database.h"
#include "pst/util/endian.h"

namespace zorvane::pst {

Result<PropertyContext> PropertyContext::Open(const Node& node) {
  auto heap = Heap::Open(node, heap_format::kClientPropertyContext);
  if (!heap.ok()) return heap.status();
  PropertyContext pc;
  pc.node_ = node;
  // The heap gets its lasting place before the tree is opened, because the tree and the values'
  // spans refer to it; copies of the context share it.
  pc.heap_ = std::make_shared<const Heap>(std::move(*heap));
  auto bth = BTreeOnHeap::Open(*pc.heap_, pc.heap_->user_root());
  if (!bth.ok()) return bth.status();
  if (bth->key_size() != 2 || bth->data_size() != 6) {
    return node.db().Fail("a property context has the wrong record layout");
  }
  pc.values_.reserve(kTypicalCount);
  // The callback can only stop the walk, so its error is carried out here and checked separately.
  Status failure;
  Status walk =
      bth->ForEach([&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
        PropertyValue v;
        v.id = LoadU16(key.data());
        v.type = LoadU16(data.data());
        std::uint32_t hnid = LoadU32(data.data() + 2);
        // The value starts after the 2-byte type, inside the record itself; a 2-byte type uses two
        // of those four bytes.
        if (IsStoredInline(v.type)) {
          v.data = data.subspan(2, FixedSizeOf(v.type));
          v.size = v.data.size();
        } else if (heap_format::IsHid(hnid)) {
          auto bytes = pc.heap_->Get(hnid);
          if (!bytes.ok()) {
            failure = bytes.status();
            return false;
          }
          v.data = *bytes;
          v.size = v.data.size();
        } else {
          v.subnode = hnid;
          auto size = SubnodeValueSize(node, hnid);
          if (!size.ok()) {
            failure = size.status();
            return false;
          }
          v.size = *size;
        }
        pc.values_.push_back(v);
        return true;
      });
  if (!walk.ok()) return walk;
  if (!failure.ok()) return failure;
  // Keys come out sorted from a sound tree; sorting again keeps Find correct for a damaged one.
  if (!std::is_sorted(pc.values_.begin(), pc.values_.end(),
                      [](const PropertyValue& a, const PropertyValue& b) { return a.id < b.id; })) {
    // A stable sort keeps records with the same ID in tree order, and Find returns the first of
    // them.
    std::stable_sort(pc.values_.begin(), pc.values_.end(),
                     [](const PropertyValue& a, const PropertyValue& b) { return a.id < b.id; });
  }
  return pc;
}

const PropertyValue* PropertyContext::Find(std::uint16_t id) const {
  auto it = std::lower_bound(values_.begin(), values_.end(), id,
                             [](const PropertyValue& v, std::uint16_t i) { return v.id < i; });
  return (it != values_.end() && it->id == id) ? &*it : nullptr;
}

}  // namespace zorvane::pst
