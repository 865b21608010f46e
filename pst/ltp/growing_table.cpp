/*
 * Grows a table context over many commits by keeping lists of its heap blocks and row blocks and
 * rewriting just those a change touches. An addition runs in a fixed order: refuse bad rows, drop
 * the old row index, place values and rows, write the new index, patch fill levels and index root,
 * then build the trees. A removal edits row blocks and the in-memory index, and the node follows
 * with the next addition. Both rely on the `fresh` marks to know who holds a block's reference,
 * and on a flag that stays set when a call fails halfway.
 */
#include "pst/ltp/growing_table.h"

#include <algorithm>
#include <iterator>

#include "pst/ltp/bth.h"
#include "pst/ltp/heap_writer.h"
#include "pst/ltp/table_row_layout.h"

namespace zorvane::pst {

using table_writing::LayOutRow;
using table_writing::TableInfoFor;

// Row number 0 is the smallest partner an ID can have, so the search lands on the ID's own entry
// if there is one. With entries (5, 0) and (9, 1), looking for 7 lands on 9 and gives false.
bool GrowingTable::Contains(std::uint32_t row_id) const {
  auto it =
      std::lower_bound(index_.begin(), index_.end(), std::make_pair(row_id, std::uint32_t{0}));
  return it != index_.end() && it->first == row_id;
}

Status GrowingTable::ReplaceRowBlock(NodeDatabaseWriter* db, std::size_t at,
                                     std::vector<std::uint8_t> bytes) {
  // Copied because the slot is overwritten or erased below, while the old reference is given back
  // after the new block is written. A block that is not fresh still belongs to the last Append's
  // tree, so it is left alone.
  const Block old = matrix_[at];
  if (bytes.empty()) {
    matrix_.erase(matrix_.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    auto bid = db->WriteBlock(bytes);
    if (!bid.ok()) return bid.status();
    matrix_[at] = {*bid, static_cast<std::uint16_t>(bytes.size()), true};
  }
  // A block no tree holds yet has only the reference its writing gave it.
  return old.fresh ? db->Release(old.bid) : Status::Ok();
}

// With 10 rows to a block and 25 rows, removing row 3 copies row 24 from block 2 into slot 3 of
// block 0, cuts block 2 to 4 rows and points the moved row's index entry at 3.
Result<std::vector<std::uint8_t>> GrowingTable::Remove(NodeDatabaseWriter* db,
                                                       const TableSchema& schema,
                                                       std::uint32_t row_id) {
  if (broken_) return db->Fail("a table that failed to be written was changed again");
  auto it =
      std::lower_bound(index_.begin(), index_.end(), std::make_pair(row_id, std::uint32_t{0}));
  if (it == index_.end() || it->first != row_id) return std::vector<std::uint8_t>();
  const std::size_t row_size = schema.row_size();
  const std::size_t per_block = row_size == 0 ? 0 : db->layout().max_block_data / row_size;
  const ColumnDescription* id_column = schema.Find(kTagLtpRowId);
  // The row count must round up to the number of blocks: 25 rows at 10 a block need (25 + 9) / 10
  // = 3. Refusing an empty table here also keeps `row_count_ - 1` below from wrapping.
  if (per_block == 0 || id_column == nullptr || id_column->size < 4 || row_count_ == 0 ||
      matrix_.size() != (row_count_ + per_block - 1) / per_block) {
    return db->Fail("a growing table's rows are not as they were written");
  }
  broken_ = true;  // until this call has gone through
  const std::size_t at = it->second, last = row_count_ - 1;
  const std::size_t at_block = at / per_block, last_block = last / per_block;
  auto read = [&](std::size_t b) -> Result<std::vector<std::uint8_t>> {
    auto bytes = db->ReadBlock(matrix_[b].bid);
    if (!bytes.ok()) return bytes.status();
    // For 25 rows the last block holds 24 % 10 + 1 = 5. The test below accepts longer blocks
    // because Append pads a full one with zeros.
    const std::size_t rows_in = b == last_block ? last % per_block + 1 : per_block;
    if (bytes->size() < rows_in * row_size) {
      return db->Fail("a growing table's row block is shorter than its rows");
    }
    return bytes;
  };
  auto tail = read(last_block);
  if (!tail.ok()) return tail.status();
  std::vector<std::uint8_t> moved(
      tail->begin() + static_cast<std::ptrdiff_t>((last % per_block) * row_size),
      tail->begin() + static_cast<std::ptrdiff_t>((last % per_block + 1) * row_size));
  std::vector<std::uint8_t> removed;
  const std::size_t slot = (at % per_block) * row_size;
  if (at_block == last_block) {
    removed.assign(tail->begin() + static_cast<std::ptrdiff_t>(slot),
                   tail->begin() + static_cast<std::ptrdiff_t>(slot + row_size));
    std::copy(moved.begin(), moved.end(), tail->begin() + static_cast<std::ptrdiff_t>(slot));
  } else {
    auto block = read(at_block);
    if (!block.ok()) return block.status();
    removed.assign(block->begin() + static_cast<std::ptrdiff_t>(slot),
                   block->begin() + static_cast<std::ptrdiff_t>(slot + row_size));
    std::copy(moved.begin(), moved.end(), block->begin() + static_cast<std::ptrdiff_t>(slot));
    if (Status s = ReplaceRowBlock(db, at_block, std::move(*block)); !s.ok()) return s;
  }
  // The last block loses its last row (a full block is cut to its rows first).
  tail->resize((last % per_block) * row_size);
  // With 21 rows the last is row 20, 20 % 10 is 0, and the empty tail drops the block. Otherwise
  // the cut also takes off any padding, leaving the exact size that the next Append checks for.
  if (Status s = ReplaceRowBlock(db, last_block, std::move(*tail)); !s.ok()) return s;
  const std::uint32_t moved_id = LoadU32(moved.data() + id_column->offset);
  index_.erase(it);
  // When the removed row was the last one, its entry has just been erased and no other row has
  // moved.
  if (at != last) {
    auto m =
        std::lower_bound(index_.begin(), index_.end(), std::make_pair(moved_id, std::uint32_t{0}));
    if (m == index_.end() || m->first != moved_id) {
      return db->Fail("a growing table's last row is missing from its index");
    }
    m->second = static_cast<std::uint32_t>(at);
  }
  --row_count_;
  broken_ = false;
  return removed;
}

std::size_t GrowingTable::memory_bytes() const {
  return index_.capacity() * sizeof(index_[0]) + heap_.capacity() * sizeof(Block) +
         fill_levels_.capacity() + matrix_.capacity() * sizeof(Block) +
         value_subnodes_.capacity() * sizeof(SubnodeEntry);
}

Result<NodeContents> GrowingTable::Append(NodeDatabaseWriter* db, const TableSchema& schema,
                                          const PackedRows& rows) {
  if (broken_) return db->Fail("a table that failed to be written was written again");
  const bool first = heap_.empty();
  const std::size_t row_size = schema.row_size();
  const std::size_t block_size = db->layout().max_block_data;
  const std::size_t per_block = row_size == 0 ? 0 : block_size / row_size;
  if (per_block == 0) return db->Fail("a table row is larger than a block");
  // One index allocation takes 3580 / 8 = 447 records, so a total of 447 rows is refused and 448
  // passes. The total counts, so the test also applies after removals have shrunk the table.
  if (row_count_ + rows.size() <= kMinRows) {
    return db->Fail("a growing table was given too few rows");
  }
  if (row_count_ + rows.size() > 0xFFFFFFFFull) return db->Fail("a table with too many rows");
  // Every check that can refuse the rows comes before anything is written.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> added;
  added.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    added.emplace_back(rows.row_id(r), static_cast<std::uint32_t>(row_count_ + r));
  }
  // Sorting brings equal IDs next to each other, so one look at the neighbour finds a repeat, and
  // it gives the merge below the order it needs.
  std::sort(added.begin(), added.end());
  for (std::size_t i = 0; i < added.size(); ++i) {
    if ((i > 0 && added[i].first == added[i - 1].first) || Contains(added[i].first)) {
      return db->Fail("two rows of a table have the same row ID");
    }
  }
  // The refusals above leave the table usable. From here on a failure can leave the lists half
  // changed, so an early return keeps the flag set.
  broken_ = true;  // until this call has gone through

  const std::size_t old_heap_blocks = heap_.size();
  // Cuts off the last row index, which lies behind the value blocks. Its blocks are not released
  // here, as the old tree still holds them.
  heap_.resize(value_blocks_);
  fill_levels_.resize(value_blocks_);
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> held;  // block 0, bitmap blocks
  HeapBlockBuilder block(value_blocks_);
  auto finish_block = [&]() -> Status {
    const std::size_t at = block.index();
    std::vector<std::uint8_t> bytes = block.Finish();
    fill_levels_.push_back(HeapFillLevel(bytes.size()));
    const auto size = static_cast<std::uint16_t>(bytes.size());
    if (at == 0 || heap_format::IsBitmapBlock(at)) {
      // Its header names the fill levels of blocks not written yet: it goes last.
      held.emplace_back(at, std::move(bytes));
      // The ID 0 holds the place until the fill-level loop below writes the block and stores its
      // real ID.
      heap_.push_back({0, size, true});
    } else {
      auto bid = db->WriteBlock(bytes);
      if (!bid.ok()) return bid.status();
      heap_.push_back({*bid, size, true});
    }
    block = HeapBlockBuilder(at + 1);
    return Status::Ok();
  };
  auto allocate = [&](std::span<const std::uint8_t> bytes) -> Result<Hid> {
    if (bytes.size() > heap_format::kMaxAllocation) {
      return db->Fail("a heap allocation larger than 3580 bytes was asked for");
    }
    if (!block.Fits(bytes.size())) {
      if (Status s = finish_block(); !s.ok()) return s;
      // A HID keeps the block index in its upper 16 bits, so a larger index could not be
      // addressed.
      if (block.index() > 0xFFFF) return db->Fail("a table's heap grew past 65535 blocks");
    }
    return block.Add(bytes);
  };
  if (first) {
    // Outlook's order: the row index's header (HID 0x20), then the table's description (0x40).
    matrix_nid_ = format::MakeNid(format::kNidTypeLtp, next_subnode_++);
    // Zero bytes reserve the header's place, because the index root is not known until the index
    // is written. These two must be the block's first allocations: the patch below looks for the
    // header as allocation 1 and names allocation 2 as the user root.
    const std::uint8_t header[8] = {};
    block.Add(header);
    // The description is written once and stays in block 0, so the matrix must keep this NID in
    // later calls.
    block.Add(TableInfoFor(schema, heap_format::MakeHid(0, 1), matrix_nid_));
  }

  // The rows: the last row-matrix block, unless full, is read back and extended.
  std::vector<SubnodeEntry> new_subnodes;
  std::vector<std::uint8_t> matrix;
  matrix.reserve(block_size);
  // With 25 rows at 10 a block, 25 % 10 = 5 rows are read back. A result of 0 means the last block
  // is full and stays as it is.
  if (const std::size_t in_last = row_count_ % per_block; in_last != 0) {
    if (matrix_.empty()) return db->Fail("a growing table lost its row blocks");
    auto bytes = db->ReadBlock(matrix_.back().bid);
    if (!bytes.ok()) return bytes.status();
    if (bytes->size() != in_last * row_size) {
      return db->Fail("a table's last row block is not as it was written");
    }
    matrix = std::move(*bytes);
    if (matrix_.back().fresh) {
      // Written since the last Append (a row taken out): no tree holds it yet.
      if (Status s = db->Release(matrix_.back().bid); !s.ok()) return s;
    }
    matrix_.pop_back();
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    matrix.resize(matrix.size() + row_size, 0);
    std::uint8_t* row = matrix.data() + matrix.size() - row_size;
    auto id = LayOutRow(db, schema, rows, r, row, allocate, &new_subnodes, &next_subnode_);
    if (!id.ok()) return id.status();
    if (matrix.size() == per_block * row_size) {
      // With room for 1,000 bytes and rows of 300, three rows fill 900 and 100 zero bytes follow.
      // The partial block written after the loop gets no padding, since its exact size is checked
      // when it is read back.
      matrix.resize(block_size, 0);
      auto bid = db->WriteBlock(matrix);
      if (!bid.ok()) return bid.status();
      matrix_.push_back({*bid, static_cast<std::uint16_t>(block_size), true});
      matrix.clear();
    }
  }
  if (!matrix.empty()) {
    auto bid = db->WriteBlock(matrix);
    if (!bid.ok()) return bid.status();
    matrix_.push_back({*bid, static_cast<std::uint16_t>(matrix.size()), true});
  }
  // The row index starts a block of its own, so the next call can drop it.
  if (block.count() > 0) {
    if (Status s = finish_block(); !s.ok()) return s;
  }
  // Taken before `value_blocks_` moves on, to mark where this call's blocks begin. The new count
  // covers values alone because no index block has been added yet.
  const std::size_t first_changed = value_blocks_;
  value_blocks_ = heap_.size();

  // The row index, written whole: leaves of sorted (row ID, row number) records, then levels of
  // (first row ID, HID) over them until one allocation holds a level.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  merged.reserve(index_.size() + added.size());
  std::merge(index_.begin(), index_.end(), added.begin(), added.end(), std::back_inserter(merged));
  index_ = std::move(merged);
  added = {};
  // One level: its records, as many to an allocation as fit, and for each allocation its first
  // key and where it went, which are the records of the level above.
  const std::size_t per_allocation = heap_format::kMaxAllocation / 8;
  std::vector<std::uint8_t> bytes;
  auto write_level = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& records)
      -> Result<std::vector<std::pair<std::uint32_t, Hid>>> {
    std::vector<std::pair<std::uint32_t, Hid>> above;
    // 1,000 records go out as 447, 447 and 106, which gives three records for the level above.
    // HIDs are 32 bits wide like row numbers, so the same code writes leaves and upper levels.
    for (std::size_t start = 0; start < records.size(); start += per_allocation) {
      const std::size_t n = std::min(per_allocation, records.size() - start);
      bytes.resize(8 * n);
      for (std::size_t i = 0; i < n; ++i) {
        StoreU32(bytes.data() + 8 * i, records[start + i].first);
        StoreU32(bytes.data() + 8 * i + 4, records[start + i].second);
      }
      auto hid = allocate(bytes);
      if (!hid.ok()) return hid.status();
      above.emplace_back(records[start].first, *hid);
    }
    return above;
  };
  auto leaves = write_level(index_);
  if (!leaves.ok()) return leaves.status();
  std::vector<std::pair<std::uint32_t, Hid>> level = std::move(*leaves);
  std::uint8_t levels = 0;
  // `levels` counts the levels above the leaves. 1,000 rows make 3 leaf allocations and 1 above
  // them, so it is 1; 200,000 rows make 448, then 2, then 1, so it is 2.
  while (level.size() > 1) {
    auto above = write_level(level);
    if (!above.ok()) return above.status();
    level = std::move(*above);
    ++levels;
  }
  const Hid root = level.empty() ? 0 : level.front().second;
  if (block.count() > 0) {
    if (Status s = finish_block(); !s.ok()) return s;
  }

  // Block 0 and the bitmap blocks whose groups changed carry new fill levels; block 0 also the
  // row index's new root.
  for (std::size_t at = 0; at < heap_.size(); at = heap_format::NextFillLevelsBlock(at)) {
    const std::size_t group_end = heap_format::NextFillLevelsBlock(at);
    // If the first changed block is 10, the group of blocks 0 to 7 is unchanged and the one from 8
    // to 135 is not; block 0 is rewritten anyway for the index root. Held blocks lie at or past
    // the first changed one, so each gets its real ID here.
    const bool changed = group_end > first_changed && at < std::max(old_heap_blocks, heap_.size());
    if (!changed && at != 0) continue;
    std::vector<std::uint8_t> image;
    auto it = std::find_if(held.begin(), held.end(), [at](const auto& h) { return h.first == at; });
    if (it != held.end()) {
      image = std::move(it->second);
    } else {
      auto read = db->ReadBlock(heap_[at].bid);
      if (!read.ok()) return read.status();
      image = std::move(*read);
    }
    if (at == 0) {
      if (image.size() < heap_format::kHeaderSize) {
        return db->Fail("a table's first heap block is damaged");
      }
      // The row index's header is the block's first allocation (HID 0x20).
      const auto slot = HeapAllocation(image, 1);
      if (!slot) return db->Fail("a table's first heap block is damaged");
      if (slot->size() != kBTreeHeaderSize) {
        return db->Fail("a table's row index header is not where it was written");
      }
      HeapHeader header = ParseHeapHeader(image);
      header.signature = heap_format::kSignature;
      header.client = heap_format::kClientTableContext;
      header.user_root = heap_format::MakeHid(0, 2);
      EncodeHeapHeader(header, image);
      // The slot is a read-only view into `image`, so its offset serves to get a writable span of
      // the same bytes.
      const auto offset = static_cast<std::size_t>(slot->data() - image.data());
      EncodeBTreeHeader({heap_format::kClientBTreeOnHeap, 4, 4, levels, root},
                        std::span(image).subspan(offset, kBTreeHeaderSize));
    }
    SetHeapFillLevels(image, at, fill_levels_);
    auto bid = db->WriteBlock(image);
    if (!bid.ok()) return bid.status();
    heap_[at] = {*bid, static_cast<std::uint16_t>(image.size()), true};
  }

  // The trees over the blocks: kept blocks gain the new tree's reference, and the old tree's
  // goes when the node is replaced.
  auto tree_over = [db](std::vector<Block>* blocks) -> Result<Bid> {
    DataTreeWriter tree(db);
    for (Block& b : *blocks) {
      // The reference a fresh block got from its writing passes to the new tree, so adding another
      // would leave one too many. Clearing the mark afterwards tells a later Remove that a tree
      // holds the block.
      if (!b.fresh) {
        if (Status s = db->AddRef(b.bid); !s.ok()) return s;
      }
      if (Status s = tree.AppendWrittenBlock(b.bid, b.size); !s.ok()) return s;
      b.fresh = false;
    }
    return tree.Finish();
  };
  NodeContents out;
  for (const Block& b : heap_) out.data_size += b.size;
  auto data = tree_over(&heap_);
  if (!data.ok()) return data.status();
  out.data = *data;
  auto rows_tree = tree_over(&matrix_);
  if (!rows_tree.ok()) return rows_tree.status();
  // These older entries go into the new subnode tree as well as the old one, so they need another
  // reference. The new entries join the list after this loop and gain none here.
  for (const SubnodeEntry& e : value_subnodes_) {
    if (Status s = db->AddRef(e.data_bid); !s.ok()) return s;
    if (e.subnode_bid != 0) {
      if (Status s = db->AddRef(e.subnode_bid); !s.ok()) return s;
    }
  }
  value_subnodes_.insert(value_subnodes_.end(), new_subnodes.begin(), new_subnodes.end());
  std::vector<SubnodeEntry> subnodes = value_subnodes_;
  subnodes.push_back({matrix_nid_, *rows_tree, 0});
  std::sort(subnodes.begin(), subnodes.end(),
            [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  auto sub = db->WriteSubnodes(subnodes);
  if (!sub.ok()) return sub.status();
  out.subnodes = *sub;
  // Raised last, since the row numbers and block positions above are counted from the old total.
  row_count_ += rows.size();
  broken_ = false;
  return out;
}

}  // namespace zorvane::pst
