#include "pst/messaging/message_copy.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <unordered_map>

#include "pst/ltp/table_context.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/folder_tables_writer.h"
#include "pst/messaging/message_writer.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"

namespace zorvane::pst {
namespace {

constexpr std::uint32_t kMsgFlagRead = 0x01;
constexpr std::uint32_t kMsgFlagUnsent = 0x08;

bool NotCarried(std::uint16_t id) {
  return std::binary_search(std::begin(kNotCarried), std::end(kNotCarried), id);
}

bool IsTemplateTag(std::span<const ColumnDescription> columns, PropertyTag tag) {
  return std::any_of(columns.begin(), columns.end(),
                     [tag](const ColumnDescription& c) { return c.tag == tag; });
}

std::uint64_t FileTimeNow() {
  // 100-nanosecond intervals since 1601-01-01.
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  return static_cast<std::uint64_t>(ticks) + 116444736000000000ull;
}

// The buffers a copy reads through, kept from item to item (one set per thread): made afresh
// for each item, they cost more than copying a small item's blocks.
struct CopyBuffers {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> image;  // a source block's image, for carrying it
};

CopyBuffers& ThreadCopyBuffers() {
  static thread_local CopyBuffers buffers;
  return buffers;
}

// Blocks written for a copy that is not finished yet: released unless the copy completes, so a
// failed copy leaves nothing behind in the target.
class Holdings {
 public:
  explicit Holdings(NodeDatabaseWriter* db) : db_(db) {}
  Holdings(const Holdings&) = delete;
  Holdings& operator=(const Holdings&) = delete;
  ~Holdings() {
    if (kept_) return;
    for (Bid bid : bids_) (void)db_->Release(bid);
  }
  void Add(Bid bid) {
    if (bid != 0) bids_.push_back(bid);
  }
  void Add(const SubnodeEntry& e) {
    Add(e.data_bid);
    Add(e.subnode_bid);
  }
  // The blocks now belong to a node that was written: nothing to release.
  void Keep() { kept_ = true; }

 private:
  NodeDatabaseWriter* db_;
  std::vector<Bid> bids_;
  bool kept_ = false;
};

// How the columns of a source table (recipients, attachments) become the target's: named
// properties mapped, 8-bit strings widened where the template wants a Unicode column.
struct ColumnMap {
  std::vector<std::pair<PropertyTag, PropertyTag>> tags;  // source tag -> target tag (0: drop)
  TableSchema schema;

  PropertyTag Target(PropertyTag source) const {
    for (const auto& [from, to] : tags) {
      if (from == source) return to;
    }
    return 0;
  }
};

class Copier {
 public:
  explicit Copier(PstWriter& target, CopyWatcher* watcher = nullptr)
      : target_(target), db_(&target.database()), watcher_(watcher) {}

  // Writes the message (its properties, recipients and attachments) as node contents. The
  // message's own properties are left in `bag`, whose values may point into `source`.
  Result<NodeContents> WriteMessage(const Message& source, int depth, PropertyBag* bag);
  // The message's row in a contents table (or an associated one), from its properties.
  void ContentsRow(const PropertyBag& bag, bool associated, std::vector<TableCell>* cells);

 private:
  // The target's ID for a source property ID; empty to leave the property out.
  Result<std::optional<std::uint16_t>> MapId(const NamedPropertyMap& names, std::uint16_t id);
  Result<Bid> StreamValue(const Node& owner, const PropertyValue& value);
  // A copy of a data tree of `owner`: block for block when `leaf_per_block` (a heap, whose
  // addresses name blocks), else as a stream. Blocks are carried without decoding where the
  // encodings allow.
  Result<Bid> CopyData(const Node& owner, const DataTree& source, bool leaf_per_block);
  // The properties of a message or attachment, into `bag`; object values are copied into
  // `subnodes`.
  Status CopyProperties(const PropertySet& source, const Node& owner, int depth, PropertyBag* bag,
                        std::vector<SubnodeEntry>* subnodes, Holdings* holdings);
  Result<ColumnMap> MapColumns(const TableContext& table, const NamedPropertyMap& names,
                               std::span<const ColumnDescription> template_columns);
  // Copies one row's cells into `cells` (which may then point into `row` and `scratch_`).
  Status RowCells(const TableRow& row, const Node& table_node, const ColumnMap& map,
                  std::vector<TableCell>* cells, Holdings* written);
  Result<SubnodeEntry> WriteRecipients(const Message& source);
  Status WriteAttachments(const Message& source, int depth, std::vector<SubnodeEntry>* subnodes,
                          Holdings* holdings);
  Result<NodeContents> WriteAttachment(const Attachment& source, int depth);
  Result<SubnodeEntry> CopyRawSubnode(const Node& node, int depth);

  PstWriter& target_;
  NodeDatabaseWriter* db_;
  const Store* store_ = nullptr;  // the source
  static constexpr std::size_t kStreamBuffer = 64 * 1024;
  std::vector<std::uint8_t>& buffer_ = ThreadCopyBuffers().stream;
  std::vector<std::uint8_t>& image_ = ThreadCopyBuffers().image;
  std::unordered_map<std::uint16_t, std::uint16_t> name_ids_;
  std::deque<std::vector<std::uint8_t>> scratch_;  // converted cell values of the current row
  CopyWatcher* watcher_ = nullptr;
  // The attachment of the copied message being copied (0: the message itself), and whether the
  // value being read is watched.
  Nid watched_attachment_ = 0;
  bool watching_ = false;
};

Result<std::optional<std::uint16_t>> Copier::MapId(const NamedPropertyMap& names,
                                                   std::uint16_t id) {
  if (id < 0x8000) return std::optional<std::uint16_t>(id);
  if (auto it = name_ids_.find(id); it != name_ids_.end()) {
    return std::optional<std::uint16_t>(it->second);
  }
  // An ID without a name means nothing outside its store; it cannot be carried faithfully.
  const NamedProperty* name = names.Find(id);
  if (name == nullptr) return std::optional<std::uint16_t>();
  auto mapped = target_.RegisterName(*name);
  if (!mapped.ok()) return mapped.status();
  name_ids_[id] = *mapped;
  return std::optional<std::uint16_t>(*mapped);
}

Result<Bid> Copier::StreamValue(const Node& owner, const PropertyValue& value) {
  if (value.in_subnode()) {
    auto node = owner.OpenSubnode(value.subnode);
    if (!node.ok()) return node.status();
    auto tree = node->OpenData();
    if (!tree.ok()) return tree.status();
    return CopyData(*node, *tree, false);
  }
  DataTreeWriter tree(db_);
  if (Status s = tree.Append(value.data); !s.ok()) return s;
  return tree.Finish();
}

Result<Bid> Copier::CopyData(const Node& owner, const DataTree& source, bool leaf_per_block) {
  const std::uint32_t max_data = db_->layout().max_block_data;
  // A stream's bytes are cut into full blocks and a short last one. Blocks cut that way already
  // (as Outlook and this library write them) are carried one to one; others are read as a stream.
  bool carry = true;
  for (std::size_t i = 0; i < source.block_count() && carry; ++i) {
    const std::uint32_t size = source.block_size(i);
    carry = leaf_per_block ? size <= max_data
                           : size == max_data || (i + 1 == source.block_count() && size > 0);
  }
  DataTreeWriter writer(db_);
  // What was written is released when the source turns out to be damaged part way.
  auto failed = [&](const Status& why) -> Status {
    if (auto partial = writer.Finish(); partial.ok()) (void)db_->Release(*partial);
    return why;
  };
  if (!carry && !leaf_per_block) {
    DataStream stream(source);
    // Made on first use: most messages need no stream at all.
    if (buffer_.empty()) buffer_.resize(kStreamBuffer);
    while (true) {
      auto n = stream.Read(buffer_);
      if (!n.ok()) return failed(n.status());
      if (*n == 0) break;
      if (watching_) watcher_->PlainBytes(std::span(buffer_).first(*n));
      if (Status s = writer.Append(std::span(buffer_).first(*n)); !s.ok()) return s;
    }
    return writer.Finish();
  }
  for (std::size_t i = 0; i < source.block_count(); ++i) {
    if (carry) {
      if (auto encoded = source.ReadEncodedBlock(i, &image_)) {
        if (watching_) watcher_->StoredBlock(*encoded);
        if (Status s = writer.AppendEncodedBlock(*encoded); !s.ok()) return s;
        continue;
      }
    }
    // The checked way: a damaged block fails as it always did, a CRC mismatch is noted.
    auto block = source.ReadBlock(i);
    if (!block.ok()) return failed(block.status());
    if (block->data.size() > max_data) {
      return failed(
          owner.db().Fail("object " + HexNumber(owner.nid()) + " has a block too large to carry"));
    }
    if (watching_) watcher_->PlainBytes(block->data);
    if (Status s = writer.Append(block->data); !s.ok()) return s;
    if (Status s = writer.EndBlock(); !s.ok()) return s;
  }
  return writer.Finish();
}

Result<SubnodeEntry> Copier::CopyRawSubnode(const Node& node, int depth) {
  if (depth > format::limits::kMaxSubnodeNesting) {
    return node.db().Fail("subnodes nested too deeply (a loop?)");
  }
  Holdings holdings(db_);
  SubnodeEntry out;
  out.nid = node.nid();
  auto tree = node.OpenData();
  if (!tree.ok()) return tree.status();
  // Block by block, as the contents may be a heap whose addresses name blocks.
  auto data = CopyData(node, *tree, true);
  if (!data.ok()) return data.status();
  out.data_bid = *data;
  holdings.Add(out.data_bid);
  auto subnodes = node.Subnodes();
  if (!subnodes.ok()) return subnodes.status();
  std::vector<SubnodeEntry> children;
  for (const SubnodeEntry& e : (*subnodes)->entries()) {
    auto child = CopyRawSubnode(Node(&node.db(), e.nid, e.data_bid, e.subnode_bid), depth + 1);
    if (!child.ok()) return child.status();
    holdings.Add(*child);
    children.push_back(*child);
  }
  auto sub = db_->WriteSubnodes(children);
  if (!sub.ok()) return sub.status();
  out.subnode_bid = *sub;
  holdings.Keep();
  return out;
}

Status Copier::CopyProperties(const PropertySet& source, const Node& owner, int depth,
                              PropertyBag* bag, std::vector<SubnodeEntry>* subnodes,
                              Holdings* holdings) {
  const NamedPropertyMap* names = source.names();
  static const NamedPropertyMap kNoNames;
  bag->Reserve(source.values().size());
  for (const PropertyValue& v : source.values()) {
    if (NotCarried(v.id)) continue;
    auto id = MapId(names ? *names : kNoNames, v.id);
    if (!id.ok()) return id.status();
    if (!id->has_value()) continue;
    const PropertyTag tag = MakeTag(**id, v.type);
    if (v.type == prop_type::kObject) {
      // The value names a subnode (and gives its size): an embedded message is copied as a
      // message, so its named properties are mapped too; any other object as it is.
      if (v.in_subnode() || v.data.size() < 8) {
        return owner.db().Fail("object property " + HexNumber(v.id) + " of " +
                               HexNumber(owner.nid()) + " is damaged");
      }
      Nid nid = LoadU32(v.data.data());
      auto node = owner.OpenSubnode(nid);
      if (!node.ok()) return node.status();
      SubnodeEntry entry;
      std::uint64_t size = LoadU32(v.data.data() + 4);
      if (v.id == prop_id::kAttachDataBinary) {
        if (depth >= format::limits::kMaxEmbeddingDepth) {
          return owner.db().Fail("embedded messages nested too deeply");
        }
        auto embedded = Message::Open(store_, *node);
        if (!embedded.ok()) return embedded.status();
        PropertyBag embedded_bag;
        auto contents = WriteMessage(*embedded, depth + 1, &embedded_bag);
        if (!contents.ok()) return contents.status();
        // A node ID of the store's own series: some readers look an embedded message's ID up in
        // the whole store first, so it must not be that of another message there.
        nid = target_.NewMessageNid(false);
        entry = {nid, contents->data, contents->subnodes};
        size = contents->data_size;
      } else {
        auto raw = CopyRawSubnode(*node, 1);
        if (!raw.ok()) return raw.status();
        entry = *raw;
      }
      holdings->Add(entry);
      subnodes->push_back(entry);
      std::vector<std::uint8_t> object(8);
      StoreU32(object.data(), nid);
      StoreU32(object.data() + 4, static_cast<std::uint32_t>(size));
      bag->Set(tag, std::move(object));
    } else {
      // Only the copied message's own values and its attachments' are watched.
      const bool watched =
          watcher_ != nullptr && depth == 0 && watcher_->BeginValue(watched_attachment_, v);
      if (v.in_subnode()) {
        watching_ = watched;
        auto bid = StreamValue(owner, v);
        watching_ = false;
        if (!bid.ok()) return bid.status();
        holdings->Add(*bid);
        bag->SetWritten(tag, *bid);
      } else {
        if (watched) watcher_->PlainBytes(v.data);
        bag->SetView(tag, v.data);
      }
      if (watched) watcher_->EndValue();
    }
  }
  return Status::Ok();
}

Result<ColumnMap> Copier::MapColumns(const TableContext& table, const NamedPropertyMap& names,
                                     std::span<const ColumnDescription> template_columns) {
  ColumnMap map;
  map.tags.reserve(table.columns().size());
  std::vector<PropertyTag> tags;
  tags.reserve(template_columns.size() + table.columns().size());
  bool beyond_template = false;
  for (const ColumnDescription& c : template_columns) tags.push_back(c.tag);
  for (const ColumnDescription& c : table.columns()) {
    const std::uint16_t source_id = TagId(c.tag);
    std::uint16_t type = TagType(c.tag);
    PropertyTag to = 0;
    // Object cells name the source's subnodes; cells of a type readers reject are left out.
    if (c.tag != kTagLtpRowId && c.tag != kTagLtpRowVersion && type != prop_type::kObject &&
        IsTableCellType(type)) {
      auto id = MapId(names, source_id);
      if (!id.ok()) return id.status();
      if (id->has_value()) {
        // The template's columns are Unicode; a table holding the same property twice, in two
        // string types, would be read differently by different readers.
        if (type == prop_type::kString8 &&
            IsTemplateTag(template_columns, MakeTag(**id, prop_type::kString))) {
          type = prop_type::kString;
        }
        to = MakeTag(**id, type);
        if (!IsTemplateTag(template_columns, to)) beyond_template = true;
        tags.push_back(to);
      }
    }
    map.tags.emplace_back(c.tag, to);
  }
  if (!beyond_template) {
    auto schema = TableSchema::FromColumns({template_columns.begin(), template_columns.end()});
    if (!schema.ok()) return db_->Fail(schema.message());
    map.schema = std::move(*schema);
  } else {
    auto schema = TableSchema::FromTags(std::move(tags));
    if (!schema.ok()) return db_->Fail(schema.message());
    map.schema = std::move(*schema);
  }
  return map;
}

Status Copier::RowCells(const TableRow& row, const Node& table_node, const ColumnMap& map,
                        std::vector<TableCell>* cells, Holdings* written) {
  for (const PropertyValue& v : row.values) {
    const PropertyTag to = map.Target(v.tag());
    if (to == 0) continue;
    if (TagType(to) != v.type) {
      // An 8-bit string widened for a Unicode column. Table cells are short texts (names and
      // addresses); a cell too large for this limit is a damaged file.
      auto bytes = ReadValue(table_node, v, 16 << 20);
      if (!bytes.ok()) return bytes.status();
      scratch_.push_back(Cp1252ToUtf16Le(*bytes));
      cells->push_back({to, scratch_.back(), 0});
    } else if (v.in_subnode()) {
      auto bid = StreamValue(table_node, v);
      if (!bid.ok()) return bid.status();
      written->Add(*bid);
      cells->push_back({to, {}, *bid});
    } else {
      cells->push_back({to, v.data, 0});
    }
  }
  return Status::Ok();
}

Result<SubnodeEntry> Copier::WriteRecipients(const Message& source) {
  const NamedPropertyMap& names = source.store().named_properties();
  std::span<const ColumnDescription> template_columns = folder_tables::kRecipientColumns;
  PackedRows rows;
  TableSchema schema;
  Holdings written(db_);  // values streamed for cells: the table takes its own references
  auto has_recipients = source.node().HasSubnode(format::kNidRecipientTable);
  if (!has_recipients.ok()) return has_recipients.status();
  if (*has_recipients) {
    auto node = source.node().OpenSubnode(format::kNidRecipientTable);
    if (!node.ok()) return node.status();
    auto table = TableContext::Open(*node);
    if (!table.ok()) return table.status();
    auto map = MapColumns(*table, names, template_columns);
    if (!map.ok()) return map.status();
    std::vector<TableCell> cells;
    cells.reserve(map->tags.size() + 2);
    for (std::size_t i = 0; i < table->row_count(); ++i) {
      auto row = table->ReadRow(i);
      if (!row.ok()) return row.status();
      cells.clear();
      scratch_.clear();
      std::uint8_t id[4], version[4];
      StoreU32(id, static_cast<std::uint32_t>(i));  // row IDs of recipients are their positions
      StoreU32(version, static_cast<std::uint32_t>(i + 1));
      cells.push_back({kTagLtpRowId, id, 0});
      cells.push_back({kTagLtpRowVersion, version, 0});
      if (Status s = RowCells(*row, *node, *map, &cells, &written); !s.ok()) return s;
      rows.Append(cells);
    }
    schema = std::move(map->schema);
  } else {
    auto s = TableSchema::FromColumns({template_columns.begin(), template_columns.end()});
    if (!s.ok()) return db_->Fail(s.message());
    schema = std::move(*s);
  }
  auto contents = WriteTableContext(db_, schema, rows);
  if (!contents.ok()) return contents.status();
  return SubnodeEntry{format::kNidRecipientTable, contents->data, contents->subnodes};
}

Result<NodeContents> Copier::WriteAttachment(const Attachment& source, int depth) {
  Holdings holdings(db_);
  PropertyBag bag;
  std::vector<SubnodeEntry> subnodes;
  if (Status s =
          CopyProperties(source.properties(), source.node(), depth, &bag, &subnodes, &holdings);
      !s.ok()) {
    return s;
  }
  auto contents = WritePropertyContext(db_, bag, subnodes);
  if (!contents.ok()) return contents.status();
  holdings.Keep();
  return *contents;
}

Status Copier::WriteAttachments(const Message& source, int depth,
                                std::vector<SubnodeEntry>* subnodes, Holdings* holdings) {
  auto has_attachments = source.node().HasSubnode(format::kNidAttachmentTable);
  if (!has_attachments.ok()) return has_attachments.status();
  if (!*has_attachments) return Status::Ok();
  const NamedPropertyMap& names = source.store().named_properties();
  auto node = source.node().OpenSubnode(format::kNidAttachmentTable);
  if (!node.ok()) return node.status();
  auto table = TableContext::Open(*node);
  if (!table.ok()) return table.status();
  if (table->row_count() == 0) return Status::Ok();  // no table is the same as an empty one
  auto map = MapColumns(*table, names, folder_tables::kAttachmentColumns);
  if (!map.ok()) return map.status();
  PackedRows rows;
  std::vector<TableCell> cells;
  cells.reserve(map->tags.size() + 2);
  std::vector<Nid> seen;
  Holdings written(db_);
  for (std::size_t i = 0; i < table->row_count(); ++i) {
    auto row = table->ReadRow(i);
    if (!row.ok()) return row.status();
    const Nid nid = row->row_id;
    if (format::NidType(nid) != format::kNidTypeAttachment ||
        std::find(seen.begin(), seen.end(), nid) != seen.end()) {
      return source.store().database().Fail("the attachment table of message " +
                                            HexNumber(source.nid()) + " is damaged");
    }
    seen.push_back(nid);
    auto attachment = source.OpenAttachment(nid);
    if (!attachment.ok()) return attachment.status();
    if (depth == 0) {
      watched_attachment_ = nid;
      if (watcher_ != nullptr) watcher_->BeginAttachment(nid, *attachment);
    }
    auto contents = WriteAttachment(*attachment, depth);
    if (depth == 0) watched_attachment_ = 0;
    if (!contents.ok()) return contents.status();
    SubnodeEntry entry{nid, contents->data, contents->subnodes};
    holdings->Add(entry);
    subnodes->push_back(entry);

    cells.clear();
    scratch_.clear();
    std::uint8_t id[4], version[4];
    StoreU32(id, nid);
    StoreU32(version, static_cast<std::uint32_t>(i + 1));
    cells.push_back({kTagLtpRowId, id, 0});
    cells.push_back({kTagLtpRowVersion, version, 0});
    if (Status s = RowCells(*row, *node, *map, &cells, &written); !s.ok()) return s;
    rows.Append(cells);
  }
  auto contents = WriteTableContext(db_, map->schema, rows);
  if (!contents.ok()) return contents.status();
  SubnodeEntry entry{format::kNidAttachmentTable, contents->data, contents->subnodes};
  holdings->Add(entry);
  subnodes->push_back(entry);
  return Status::Ok();
}

Result<NodeContents> Copier::WriteMessage(const Message& source, int depth, PropertyBag* bag) {
  store_ = &source.store();
  Holdings holdings(db_);
  std::vector<SubnodeEntry> subnodes;
  auto recipients = WriteRecipients(source);
  if (!recipients.ok()) return recipients.status();
  holdings.Add(*recipients);
  subnodes.push_back(*recipients);
  if (Status s = WriteAttachments(source, depth, &subnodes, &holdings); !s.ok()) return s;
  if (Status s =
          CopyProperties(source.properties(), source.node(), depth, bag, &subnodes, &holdings);
      !s.ok()) {
    return s;
  }
  // A copy is an item created as "IPM.Note" into which the source is copied: a source without a
  // class leaves the new item's. Other properties the source lacks stay absent, so the copy
  // holds exactly what the source holds.
  if (bag->Find(prop_id::kMessageClass) == nullptr) {
    bag->SetString(prop_id::kMessageClass, "IPM.Note");
  }
  auto contents = WritePropertyContext(db_, *bag, subnodes);
  if (!contents.ok()) return contents.status();
  holdings.Keep();
  return *contents;
}

void Copier::ContentsRow(const PropertyBag& bag, bool associated, std::vector<TableCell>* cells) {
  scratch_.clear();
  ContentsRowCells(bag, associated, cells, &scratch_);
}

// What a new item holds before anything is copied into it: the properties every message must
// have, with the values a new, never-sent item gets.
void SetNewItemDefaults(PropertyBag* bag, std::string_view message_class) {
  auto missing = [bag](std::uint16_t id) { return bag->Find(id) == nullptr; };
  if (missing(prop_id::kMessageClass)) bag->SetString(prop_id::kMessageClass, message_class);
  if (missing(prop_id::kMessageFlags))
    bag->SetInt32(prop_id::kMessageFlags, kMsgFlagRead | kMsgFlagUnsent);
  if (missing(prop_id::kMessageSize)) bag->SetInt32(prop_id::kMessageSize, 0);
  if (missing(prop_id::kMessageStatus)) bag->SetInt32(prop_id::kMessageStatus, 0);
  const std::uint64_t now = FileTimeNow();
  if (missing(prop_id::kCreationTime)) bag->SetInt64(prop_id::kCreationTime, prop_type::kTime, now);
  if (missing(prop_id::kLastModificationTime)) {
    bag->SetInt64(prop_id::kLastModificationTime, prop_type::kTime, now);
  }
  if (missing(prop_id::kSearchKey)) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint8_t key[16];
    StoreU64(key, random());
    StoreU64(key + 8, random());
    bag->SetBinary(prop_id::kSearchKey, key);
  }
}

// Copies `source` into the message node `nid` of `folder`, new or replaced.
Status CopyInto(const Message& source, PstWriter& target, Nid folder, Nid nid,
                CopyWatcher* watcher) {
  auto failed = [&](const Status& why) {
    return Status::Error(why.code(), target.path() + ": copying message " +
                                         HexNumber(source.nid()) + " of " + source.store().path() +
                                         " failed: " + why.message());
  };
  Copier copier(target, watcher);
  PropertyBag bag;
  auto contents = copier.WriteMessage(source, 0, &bag);
  if (!contents.ok()) return failed(contents.status());
  // The source is read with only occasional checks that it is still the file opened: the copy
  // stays only if it still is, so no copy mixes two versions of a file rewritten meanwhile.
  if (Status s = source.store().database().file().CheckUnchanged(); !s.ok()) {
    (void)target.database().Release(contents->data);
    (void)target.database().Release(contents->subnodes);
    return failed(s);
  }
  std::vector<TableCell> cells;
  const bool associated = format::NidType(nid) == format::kNidTypeAssocMessage;
  copier.ContentsRow(bag, associated, &cells);
  if (Status s = target.PutMessage(folder, nid, *contents, IsUnreadMessage(bag), cells); !s.ok()) {
    (void)target.database().Release(contents->data);
    (void)target.database().Release(contents->subnodes);
    return failed(s);
  }
  return Status::Ok();
}

}  // namespace
}  // namespace zorvane::pst

namespace zorvane::pst {

Result<Nid> CopyMessage(const Message& source, PstWriter& target, Nid folder,
                        const CopyOptions& options) {
  if (!target.CanHoldMessages(folder)) {
    return Status::Error(target.path() + ": there is no folder " + HexNumber(folder) +
                         " to copy message " + HexNumber(source.nid()) + " into");
  }
  Nid nid = target.NewMessageNid(options.associated);
  if (Status s = CopyInto(source, target, folder, nid, options.watcher); !s.ok()) return s;
  return nid;
}

Status CopyMessageInto(const Message& source, PstWriter& target, Nid message) {
  auto entry = target.database().FindNode(message);
  if (!entry.ok()) return entry.status();
  const std::uint8_t type = format::NidType(message);
  if (!entry->has_value() || !target.CanHoldMessages((*entry)->parent_nid) ||
      (type != format::kNidTypeNormalMessage && type != format::kNidTypeAssocMessage)) {
    return Status::Error(target.path() + ": there is no message " + HexNumber(message) +
                         " to copy into");
  }
  return CopyInto(source, target, (*entry)->parent_nid, message, nullptr);
}

Result<Nid> AddMessage(PstWriter& target, Nid folder, std::string_view message_class) {
  if (!target.CanHoldMessages(folder)) {
    return Status::Error(target.path() + ": there is no folder " + HexNumber(folder) +
                         " to add a message to");
  }
  NodeDatabaseWriter* db = &target.database();
  Holdings holdings(db);
  PropertyBag bag;
  SetNewItemDefaults(&bag, message_class.empty() ? "IPM.Note" : message_class);
  auto schema = TableSchema::FromColumns(
      {std::begin(folder_tables::kRecipientColumns), std::end(folder_tables::kRecipientColumns)});
  if (!schema.ok()) return db->Fail(schema.message());
  auto recipients = WriteTableContext(db, *schema, PackedRows());
  if (!recipients.ok()) return recipients.status();
  SubnodeEntry table{format::kNidRecipientTable, recipients->data, recipients->subnodes};
  holdings.Add(table);
  auto contents = WritePropertyContext(db, bag, std::span(&table, 1));
  if (!contents.ok()) return contents.status();
  holdings.Keep();
  Nid nid = target.NewMessageNid(false);
  Copier copier(target);
  std::vector<TableCell> cells;
  copier.ContentsRow(bag, false, &cells);
  if (Status s = target.PutMessage(folder, nid, *contents, IsUnreadMessage(bag), cells); !s.ok()) {
    return s;
  }
  return nid;
}

}  // namespace zorvane::pst
