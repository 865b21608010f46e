/*
 * Gathers an object's properties in a vector sorted by ID and writes them as a heap with a B-tree
 * on top. The setters all go through Slot, which keeps one entry per ID, so the bag can be written
 * out as B-tree records without sorting. WritePropertyContext reserves the header and record slots
 * first, places each value while building its record, and fills the slots last. WriteHeapBlocks
 * then stores the heap, and values too large for it become subnodes.
 */
#include "pst/ltp/property_context_writer.h"

#include <algorithm>

#include "pst/ltp/heap_writer.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {
namespace {
std::uint16_t IdOf(const std::pair<std::uint16_t, PropertyBag::Value>& entry) {
  return entry.first;
}
}  // namespace

// With IDs 3 and 7 present, 9 is appended, 5 is inserted between them and 7 returns its existing
// entry. The reference holds only until the bag next changes, since adding or erasing an entry can
// move the others.
PropertyBag::Value& PropertyBag::Slot(std::uint16_t id) {
  // Values mostly arrive in ID order (copies follow the source's sorted index): append then.
  if (values_.empty() || values_.back().first < id) return values_.emplace_back(id, Value()).second;
  auto it = LowerBoundById(values_.begin(), values_.end(), id, IdOf);
  if (it == values_.end() || it->first != id) it = values_.emplace(it, id, Value());
  return it->second;
}

void PropertyBag::Set(PropertyTag tag, std::vector<std::uint8_t> bytes) {
  Value& v = Slot(TagId(tag));
  v = Value{TagType(tag), std::move(bytes), {}, 0};
}

void PropertyBag::SetView(PropertyTag tag, std::span<const std::uint8_t> bytes) {
  Value& v = Slot(TagId(tag));
  v.type = TagType(tag);
  // data() prefers owned bytes, so they must be emptied for the view to be seen.
  v.bytes.clear();
  v.view = bytes;
  v.written = 0;
}

void PropertyBag::Erase(std::uint16_t id) {
  auto it = LowerBoundById(values_.begin(), values_.end(), id, IdOf);
  if (it != values_.end() && it->first == id) values_.erase(it);
}

void PropertyBag::SetInt32(std::uint16_t id, std::uint32_t value) {
  std::vector<std::uint8_t> b(4);
  StoreU32(b.data(), value);
  Set(MakeTag(id, prop_type::kInteger32), std::move(b));
}

void PropertyBag::SetBool(std::uint16_t id, bool value) {
  Set(MakeTag(id, prop_type::kBoolean), {static_cast<std::uint8_t>(value ? 1 : 0)});
}

// The type comes from the caller because several property types are stored as 64 bits.
void PropertyBag::SetInt64(std::uint16_t id, std::uint16_t type, std::uint64_t value) {
  std::vector<std::uint8_t> b(8);
  StoreU64(b.data(), value);
  Set(MakeTag(id, type), std::move(b));
}

void PropertyBag::SetString(std::uint16_t id, std::string_view utf8) {
  std::string utf16 = Utf8ToUtf16Le(utf8);
  Set(MakeTag(id, prop_type::kString), std::vector<std::uint8_t>(utf16.begin(), utf16.end()));
}

void PropertyBag::SetStrings(std::uint16_t id, std::span<const std::string_view> utf8) {
  std::vector<std::string> utf16;
  utf16.reserve(utf8.size());
  for (std::string_view text : utf8) utf16.push_back(Utf8ToUtf16Le(text));
  // The elements only point into the converted strings, so those are all in place before the first
  // span is taken and must live until EncodeMultiValue is done.
  std::vector<std::span<const std::uint8_t>> elements;
  for (const std::string& text : utf16) {
    elements.emplace_back(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  Set(MakeTag(id, prop_type::kMultipleString), EncodeMultiValue(elements));
}

void PropertyBag::SetBinary(std::uint16_t id, std::span<const std::uint8_t> bytes) {
  Set(MakeTag(id, prop_type::kBinary), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void PropertyBag::SetWritten(PropertyTag tag, Bid data_tree) {
  Value& v = Slot(TagId(tag));
  // Both bytes and view are empty here, so data() shows nothing; a reader must test `written` to
  // tell this from an empty value.
  v = Value{TagType(tag), {}, {}, data_tree};
}

const PropertyBag::Value* PropertyBag::Find(std::uint16_t id) const {
  auto it = LowerBoundById(values_.begin(), values_.end(), id, IdOf);
  return (it != values_.end() && it->first == id) ? &it->second : nullptr;
}

std::optional<std::int32_t> PropertyBag::GetInt32(std::uint16_t id) const {
  const Value* v = Find(id);
  return v ? StoredInt32(v->type, v->data()) : std::nullopt;
}

Result<Bid> WriteHeapBlocks(NodeDatabaseWriter* db,
                            const std::vector<std::vector<std::uint8_t>>& blocks,
                            std::uint64_t* data_size) {
  if (data_size != nullptr) {
    *data_size = 0;
    for (const auto& block : blocks) *data_size += block.size();
  }
  // A single block is the node's data by itself and needs no tree above it.
  if (blocks.size() == 1) return db->WriteBlock(blocks[0]);
  DataTreeWriter tree(db);
  for (const auto& block : blocks) {
    if (Status s = tree.Append(block); !s.ok()) return s;
    // Each heap block has to stay a block of its own in the tree. A HID names its block by number,
    // so letting the next one run on into the room left would make HIDs point to the wrong place.
    if (Status s = tree.EndBlock(); !s.ok()) return s;
  }
  return tree.Finish();
}

Result<NodeContents> WritePropertyContext(NodeDatabaseWriter* db, const PropertyBag& bag,
                                          std::span<const SubnodeEntry> extra_subnodes) {
  HeapWriter heap(heap_format::kClientPropertyContext);
  std::vector<SubnodeEntry> subnodes(extra_subnodes.begin(), extra_subnodes.end());
  std::vector<std::uint8_t> records;
  records.reserve(bag.values().size() * 8);
  // The BTree-on-heap's header first (HID 0x20), then its records (0x40), then the values, as
  // Outlook lays a property context out; some readers find the records only there.
  auto header_slot = heap.Reserve(8);
  if (!header_slot.ok()) return db->Fail(header_slot.message());
  Hid records_slot = 0;
  const std::size_t records_size = bag.values().size() * 8;
  // Up to 447 properties (3576 bytes) fit the slot. With 448 they need 3584, so the slot stays 0
  // and WriteBTreeOnHeap spreads the records over several allocations under an index.
  if (records_size > 0 && records_size <= heap_format::kMaxAllocation) {
    auto slot = heap.Reserve(records_size);
    if (!slot.ok()) return db->Fail(slot.message());
    records_slot = *slot;
  }
  // One counter serves both kinds of subnode value below, which keeps their NIDs distinct.
  std::uint32_t next_subnode = 1;
  for (const auto& [id, value] : bag.values()) {
    std::uint32_t hnid = 0;
    // This test must come first: such a value has no bytes in memory and would otherwise be stored
    // as an inline zero or an empty value.
    if (value.written != 0) {
      Nid nid = format::MakeNid(format::kNidTypeLtp, next_subnode++);
      subnodes.push_back({nid, value.written, 0});
      hnid = nid;
    } else if (IsStoredInline(value.type)) {
      const auto bytes = value.data();
      // The bytes go in from the lowest up, so 01 02 becomes 0x0201 and missing bytes stay zero.
      // StoreU32 later writes them back in the same order.
      for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
        hnid |= std::uint32_t{bytes[i]} << (8 * i);
      }
    } else if (value.data().empty()) {
      hnid = 0;  // an empty value has no allocation, as Outlook writes it
    } else if (value.data().size() <= heap_format::kMaxHeapValue) {
      auto hid = heap.Allocate(value.data());
      if (!hid.ok()) return db->Fail(hid.message());
      hnid = *hid;
    } else {
      auto bid = db->WriteData(value.data());
      if (!bid.ok()) return bid.status();
      Nid nid = format::MakeNid(format::kNidTypeLtp, next_subnode++);
      subnodes.push_back({nid, *bid, 0});
      hnid = nid;
    }
    std::uint8_t r[8];
    StoreU16(r, id);
    StoreU16(r + 2, value.type);
    StoreU32(r + 4, hnid);
    records.insert(records.end(), r, r + 8);
  }
  // The key is the 2-byte ID and the data the type and the 4-byte value or reference, the 2 and 6
  // that PropertyContext::Open insists on. This must wait until all values are placed, because the
  // records hold their HIDs and NIDs.
  auto root = WriteBTreeOnHeap(&heap, 2, 6, records, *header_slot, records_slot);
  if (!root.ok()) return db->Fail(root.message());
  // Must be set before Finish, which copies it into block 0's header; readers find the tree
  // through it.
  heap.set_user_root(*root);
  NodeContents out;
  auto data = WriteHeapBlocks(db, heap.Finish(), &out.data_size);
  if (!data.ok()) return data.status();
  out.data = *data;
  // The caller's entries come first in the list whatever their NIDs, so the two groups are brought
  // into one order by NID.
  std::sort(subnodes.begin(), subnodes.end(),
            [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  auto sub = db->WriteSubnodes(subnodes);
  if (!sub.ok()) return sub.status();
  out.subnodes = *sub;
  return out;
}

}  // namespace zorvane::pst
