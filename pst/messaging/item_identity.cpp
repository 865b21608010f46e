#include "pst/messaging/item_identity.h"

#include <xxhash.h>
// On x86-64 the library picks the widest vector unit the processor has (AVX2 and up) at run time.
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>

#include "pst/ltp/property_types.h"
#include "pst/messaging/property_ids.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/format.h"
#include "pst/ndb/subnode_tree.h"
#include "pst/util/text.h"

namespace zorvane::pst {
namespace {

// Values larger than this are digested as stored rather than decoded first, so that memory
// stays bounded whatever a message holds.
constexpr std::uint64_t kDecodeLimit = 64ull << 20;
constexpr std::int64_t kFileTimePerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochAsFileTime = 11'644'473'600LL;

enum class Kind { kMail, kContact, kAppointment, kTask, kNote };

// Whether `message_class` is `prefix` or one of its sub-classes ("IPM.Note.SMIME"), ASCII
// letters in any case.
bool HasClassPrefix(std::string_view message_class, std::string_view prefix) {
  if (message_class.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(message_class[i]) != fold(prefix[i])) return false;
  }
  return message_class.size() == prefix.size() || message_class[prefix.size()] == '.';
}

Kind KindOf(std::string_view message_class) {
  if (HasClassPrefix(message_class, "IPM.Contact") ||
      HasClassPrefix(message_class, "IPM.DistList")) {
    return Kind::kContact;
  }
  if (HasClassPrefix(message_class, "IPM.Appointment")) return Kind::kAppointment;
  if (HasClassPrefix(message_class, "IPM.Task")) return Kind::kTask;
  if (HasClassPrefix(message_class, "IPM.StickyNote")) return Kind::kNote;
  return Kind::kMail;
}

const PropertyValue* FindNamed(const PropertySet& properties, const Guid& set,
                               std::uint32_t number) {
  for (const PropertyValue& value : properties.values()) {
    if (value.id < 0x8000) continue;
    const NamedProperty* name = properties.NameOf(value.id);
    if (name != nullptr && !name->is_string && name->number == number && name->guid == set) {
      return &value;
    }
  }
  return nullptr;
}

std::optional<std::int64_t> TimeOf(const PropertyValue* value) {
  if (value == nullptr || value->type != prop_type::kTime || value->data.size() != 8) return {};
  const std::optional<std::int64_t> time = StoredInt64(value->type, value->data);
  if (!time || *time <= 0) return {};
  return time;
}

bool IsString(std::uint16_t type) {
  return type == prop_type::kString || type == prop_type::kString8;
}

// A 128-bit hash of a stream of bytes (XXH3, from Debian's libxxhash): fast enough that
// digesting what an item holds costs little beside reading it, the more so with the vector
// version the library chooses for the processor. Not meant to resist forged
// collisions: an identity is only as strong as the Message-ID it often is anyway.
class StreamHash {
 public:
  StreamHash() : state_(XXH3_createState()) {
    if (state_ == nullptr) throw std::bad_alloc();
    XXH3_128bits_reset(state_);
  }
  ~StreamHash() { XXH3_freeState(state_); }
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;

  void Update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) XXH3_128bits_update(state_, bytes.data(), bytes.size());
  }

  ItemDigest Finish() {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_));
    ItemDigest digest{};
    static_assert(sizeof(canonical.digest) == std::tuple_size_v<ItemDigest>);
    std::memcpy(digest.data(), canonical.digest, digest.size());
    return digest;
  }

 private:
  XXH3_state_t* state_;
};

}  // namespace

// The digest of one value, fed in one form whatever file it comes from, so that one item in two
// files has one identity: a string as its UTF-16 code units (an 8-bit string converted first;
// trailing NULs dropped); any other value as the bytes the "compressible" block encoding would
// store. That encoding is a byte-for-byte substitution, so two values give the same bytes exactly
// when their plain bytes are the same, and the blocks of a file stored that way (Outlook's
// default) are hashed as read, without decoding them. The pieces of the value come in order,
// as stored blocks or plain bytes, from a reading of its own or from a copy's.
class ValueHasher {
 public:
  explicit ValueHasher(const PropertyValue& value)
      : type_(value.type), text_(IsString(value.type) && value.size <= kDecodeLimit) {}

  void Stored(const EncodedBlock& block) {
    if (!text_ && block.encoding == BlockEncoding::kPermute) {
      Count(block.data.size());
      hash_.Update(block.data);
      return;
    }
    scratch_.assign(block.data.begin(), block.data.end());
    DecodeBlock(block.encoding, block.bid, scratch_);
    Plain(scratch_);
  }

  void Plain(std::span<const std::uint8_t> bytes) {
    if (text_) {
      // Bounded by the decode limit: a larger string is hashed as stored.
      if (text_bytes_.size() + bytes.size() <= kDecodeLimit) {
        text_bytes_.insert(text_bytes_.end(), bytes.begin(), bytes.end());
      }
      return;
    }
    encoded_.assign(bytes.begin(), bytes.end());
    PermuteEncode(encoded_);
    Count(encoded_.size());
    hash_.Update(encoded_);
  }

  ItemDigest Finish() {
    if (text_) {
      std::span<const std::uint8_t> bytes = text_bytes_;
      std::vector<std::uint8_t> wide;
      if (type_ == prop_type::kString8) {
        std::size_t n = bytes.size();
        while (n > 0 && bytes[n - 1] == 0) --n;
        wide = Cp1252ToUtf16Le(bytes.first(n));
        bytes = wide;
      }
      std::size_t units = bytes.size() / 2;
      while (units > 0 && bytes[2 * units - 2] == 0 && bytes[2 * units - 1] == 0) --units;
      hash_.Update(bytes.first(2 * units));
      Count(2 * units);
    }
    // The length closes the stream, as it is known only at its end.
    std::uint8_t length[9] = {static_cast<std::uint8_t>(text_ ? 'T' : 'B')};
    for (int i = 0; i < 8; ++i) length[1 + i] = static_cast<std::uint8_t>(size_ >> (8 * i));
    hash_.Update(length);
    return hash_.Finish();
  }

 private:
  void Count(std::uint64_t bytes) { size_ += bytes; }

  std::uint16_t type_;
  bool text_;
  std::uint64_t size_ = 0;
  StreamHash hash_;
  std::vector<std::uint8_t> text_bytes_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> encoded_;
};

namespace {

Result<ItemDigest> ValueDigest(const PropertySet& properties, const PropertyValue& value) {
  ValueHasher hasher(value);
  if (!value.in_subnode()) {
    hasher.Plain(value.data);
    return hasher.Finish();
  }
  auto node = properties.owner().OpenSubnode(value.subnode);
  if (!node.ok()) return node.status();
  auto tree = node->OpenData();
  if (!tree.ok()) return tree.status();
  std::vector<std::uint8_t> image;
  for (std::size_t i = 0; i < tree->block_count(); ++i) {
    if (auto encoded = tree->ReadEncodedBlock(i, &image)) {
      hasher.Stored(*encoded);
      continue;
    }
    // The checked way: a damaged block fails as it would for the copy.
    auto block = tree->ReadBlock(i);
    if (!block.ok()) return block.status();
    hasher.Plain(block->data);
  }
  return hasher.Finish();
}

std::string_view AsText(const ItemDigest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Feeds named fields into one hash, each field tagged and its length given, so that no two
// different sets of fields give the same stream of bytes. A property value is fed as its digest.
class Digester {
 public:
  explicit Digester(char kind) { Bytes('K', std::string_view(&kind, 1)); }

  void Bytes(char tag, std::string_view bytes) {
    Header(tag, bytes.size());
    hash_.Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  void Number(char tag, std::int64_t number) { Bytes(tag, std::to_string(number)); }
  void Absent(char tag) { Header(tag, ~std::uint64_t{0}); }

  // A property value, or its digest when a copy already computed it; absent when missing.
  Status Value(char tag, const PropertySet& properties, const PropertyValue* value,
               const ItemDigest* known = nullptr) {
    if (value == nullptr) {
      Absent(tag);
      return Status::Ok();
    }
    if (known != nullptr) {
      Bytes(tag, AsText(*known));
      return Status::Ok();
    }
    auto digest = ValueDigest(properties, *value);
    if (!digest.ok()) return digest.status();
    Bytes(tag, AsText(*digest));
    return Status::Ok();
  }

  ItemDigest Finish() { return hash_.Finish(); }

 private:
  void Header(char tag, std::uint64_t size) {
    std::uint8_t header[9] = {static_cast<std::uint8_t>(tag)};
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    hash_.Update(header);
  }

  StreamHash hash_;
};

// Properties that say where and how one copy of an item is kept, not what the item is: what a
// copy leaves out (entry IDs, record and instance keys, row bookkeeping) and what each store
// keeps for itself (read state and flags, change keys and history, sizes, modification times,
// positions). Two copies that differ only in these are the same item. Sorted.
constexpr std::uint16_t kStoreLocal[] = {
    0x0E07,  // PidTagMessageFlags: read state, among others
    0x0E08,  // PidTagMessageSize
    0x0E09,  // PidTagParentEntryId
    0x0E17,  // PidTagMessageStatus
    0x0E21,  // PidTagAttachNumber
    0x0E23,  // PidTagInternetArticleNumber
    0x0E30,  // PidTagReplItemid
    0x0E33,  // PidTagReplChangenum
    0x0E34,  // PidTagReplVersionHistory
    0x0E69,  // PidTagRead
    0x0FF4,  // PidTagAccess
    0x0FF6,  // PidTagInstanceKey
    0x0FF7,  // PidTagAccessLevel
    0x0FF8,  // PidTagMappingSignature
    0x0FF9,  // PidTagRecordKey
    0x0FFA,  // PidTagStoreRecordKey
    0x0FFB,  // PidTagStoreEntryId
    0x0FFE,  // PidTagObjectType
    0x0FFF,  // PidTagEntryId
    0x3000,  // PidTagRowid
    0x3008,  // PidTagLastModificationTime
    0x3FFA,  // PidTagLastModifierName
    0x3FFB,  // PidTagLastModifierEntryId
    0x65E0,  // PidTagSourceKey
    0x65E1,  // PidTagParentSourceKey
    0x65E2,  // PidTagChangeKey
    0x65E3,  // PidTagPredecessorChangeList
    0x6709,  // PidTagLocalCommitTime
    0x670A,  // PidTagLocalCommitTimeMax
    0x67F1,  // PidTagLtpParentNid
    prop_id::kLtpRowId,
    prop_id::kLtpRowVersion,
};

bool IsStoreLocal(std::uint16_t id) {
  return std::binary_search(std::begin(kStoreLocal), std::end(kStoreLocal), id);
}

// A value's name the same in every store: its ID, or for a named property its set and name.
// Empty for a named property whose name the store does not know.
std::string PortableName(const PropertySet& properties, const PropertyValue& value) {
  std::string name;
  if (value.id < 0x8000) {
    name = {'p', static_cast<char>(value.id >> 8), static_cast<char>(value.id & 0xFF)};
    return name;
  }
  const NamedProperty* named = properties.NameOf(value.id);
  if (named == nullptr) return name;
  name = "n";
  name.append(reinterpret_cast<const char*>(&named->guid), sizeof named->guid);
  if (named->is_string) {
    name += 's';
    name += named->name;
  } else {
    name += 'l';
    name += std::to_string(named->number);
  }
  return name;
}

// Every value of a bag but the store-local ones and object references, in an order that does
// not depend on the store: each by its portable name, its type (8-bit and Unicode strings as
// one) and its digest. `owner` names the bag for the digests a copy recorded (0: the message).
Status DigestBag(Digester& digest, const PropertySet& properties, Nid owner,
                 const IdentityRecorder* recorded) {
  std::vector<std::pair<std::string, const PropertyValue*>> named;
  named.reserve(properties.values().size());
  for (const PropertyValue& value : properties.values()) {
    if (value.type == prop_type::kObject || IsStoreLocal(value.id)) continue;
    std::string name = PortableName(properties, value);
    if (!name.empty()) named.emplace_back(std::move(name), &value);
  }
  std::sort(named.begin(), named.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  digest.Number('v', static_cast<std::int64_t>(named.size()));
  for (const auto& [name, value] : named) {
    digest.Bytes('p', name);
    const std::uint16_t type = value->type == prop_type::kString8 ? prop_type::kString
                               : value->type == prop_type::kMultipleString8
                                   ? prop_type::kMultipleString
                                   : value->type;
    digest.Number('y', type);
    const ItemDigest* known = recorded != nullptr ? recorded->Find(owner, value->id) : nullptr;
    if (Status s = digest.Value('d', properties, value, known); !s.ok()) return s;
  }
  return Status::Ok();
}

Result<ItemDigest> ContentOf(const Message& message, int depth, const IdentityRecorder* recorded);

Status DigestAttachment(Digester& digest, const Attachment& attachment, int depth,
                        const IdentityRecorder* recorded) {
  if (Status s = DigestBag(digest, attachment.properties(), attachment.nid(), recorded); !s.ok()) {
    return s;
  }
  if (!attachment.is_embedded_message()) return Status::Ok();
  if (depth >= format::limits::kMaxEmbeddingDepth) {
    digest.Absent('e');
    return Status::Ok();
  }
  auto inner = attachment.OpenEmbeddedMessage();
  if (!inner.ok()) return inner.status();
  auto inner_digest = ContentOf(*inner, depth + 1, nullptr);
  if (!inner_digest.ok()) return inner_digest.status();
  digest.Bytes('e', AsText(*inner_digest));
  return Status::Ok();
}

// What the item holds: every value a user can see or a program use, its recipients and its
// attachments (their data, and embedded messages whole), store-local state left out.
Result<ItemDigest> ContentOf(const Message& message, int depth, const IdentityRecorder* recorded) {
  Digester digest('V');
  if (Status s = DigestBag(digest, message.properties(), 0, recorded); !s.ok()) return s;
  auto recipients = message.Recipients();
  if (!recipients.ok()) return recipients.status();
  digest.Number('r', static_cast<std::int64_t>(recipients->size()));
  for (const PropertySet& recipient : *recipients) {
    if (Status s = DigestBag(digest, recipient, 0, nullptr); !s.ok()) return s;
  }
  std::vector<Nid> ids;
  if (recorded != nullptr) {
    for (const IdentityRecorder::SeenAttachment& seen : recorded->attachments()) {
      ids.push_back(seen.nid);
    }
  } else {
    auto listed = message.AttachmentIds();
    if (!listed.ok()) return listed.status();
    ids = std::move(*listed);
  }
  digest.Number('n', static_cast<std::int64_t>(ids.size()));
  for (Nid nid : ids) {
    auto attachment = message.OpenAttachment(nid);
    if (!attachment.ok()) return attachment.status();
    if (Status s = DigestAttachment(digest, *attachment, depth, recorded); !s.ok()) return s;
  }
  return digest.Finish();
}

// What mail without a Message-ID is first told by: what its own properties say.
ItemDigest MailKey(const Message& message) {
  const PropertySet& p = message.properties();
  Digester digest('M');
  digest.Bytes('c', message.message_class());
  digest.Bytes('s', message.subject());
  digest.Bytes('a', p.GetString(prop_id::kSenderName).value_or(""));
  digest.Bytes('A', p.GetString(prop_id::kSenderEmailAddress).value_or(""));
  const auto submitted = TimeOf(p.Find(prop_id::kClientSubmitTime));
  submitted ? digest.Number('t', *submitted) : digest.Absent('t');
  return digest.Finish();
}

Result<std::uint64_t> TreeSize(const NodeDatabase& db, Bid data, Bid subnodes, int depth) {
  std::uint64_t size = 0;
  if (data != 0) {
    auto tree = DataTree::Open(db, data);
    if (!tree.ok()) return tree.status();
    size += tree->size();
  }
  if (subnodes == 0 || depth >= format::limits::kMaxSubnodeNesting) return size;
  auto below = SubnodeTree::Open(db, subnodes);
  if (!below.ok()) return below.status();
  for (const SubnodeEntry& entry : below->entries()) {
    auto part = TreeSize(db, entry.data_bid, entry.subnode_bid, depth + 1);
    if (!part.ok()) return part.status();
    size += *part;
  }
  return size;
}

}  // namespace

std::optional<std::int64_t> ItemFilterTime(const Message& message) {
  const PropertySet& p = message.properties();
  if (KindOf(message.message_class()) == Kind::kAppointment) {
    if (auto start =
            TimeOf(FindNamed(p, property_set::kAppointment, lid::kAppointmentStartWhole))) {
      return start;
    }
  }
  if (auto delivered = TimeOf(p.Find(prop_id::kMessageDeliveryTime))) return delivered;
  return TimeOf(p.Find(prop_id::kClientSubmitTime));
}

Result<std::uint64_t> ItemStoredSize(const Message& message) {
  const Node& node = message.node();
  return TreeSize(node.db(), node.data_bid(), node.subnode_bid(), 0);
}

namespace {

// The key of an item: the few fields that pick the items it may be the same as.
Result<ItemDigest> KeyOf(const Message& message) {
  const PropertySet& p = message.properties();
  switch (KindOf(message.message_class())) {
    case Kind::kContact: {
      Digester digest('C');
      digest.Bytes('c', message.message_class());
      digest.Bytes('n', p.GetString(prop_id::kDisplayName).value_or(""));
      const PropertyValue* file_as = FindNamed(p, property_set::kAddress, lid::kFileUnder);
      if (Status s = digest.Value('f', p, file_as); !s.ok()) return s;
      for (std::uint32_t address :
           {lid::kEmail1EmailAddress, lid::kEmail2EmailAddress, lid::kEmail3EmailAddress}) {
        if (Status s = digest.Value('e', p, FindNamed(p, property_set::kAddress, address));
            !s.ok()) {
          return s;
        }
      }
      return digest.Finish();
    }
    case Kind::kAppointment: {
      if (const PropertyValue* global = FindNamed(p, property_set::kMeeting, lid::kGlobalObjectId);
          global != nullptr && global->size > 0) {
        Digester digest('G');
        if (Status s = digest.Value('g', p, global); !s.ok()) return s;
        return digest.Finish();
      }
      Digester digest('P');
      digest.Bytes('s', message.subject());
      for (std::uint32_t number : {lid::kAppointmentStartWhole, lid::kAppointmentEndWhole}) {
        const auto time = TimeOf(FindNamed(p, property_set::kAppointment, number));
        time ? digest.Number('t', *time) : digest.Absent('t');
      }
      if (Status s = digest.Value('l', p, FindNamed(p, property_set::kAppointment, lid::kLocation));
          !s.ok()) {
        return s;
      }
      return digest.Finish();
    }
    case Kind::kTask: {
      Digester digest('T');
      digest.Bytes('c', message.message_class());
      digest.Bytes('s', message.subject());
      for (std::uint32_t number : {lid::kTaskStartDate, lid::kTaskDueDate}) {
        const auto time = TimeOf(FindNamed(p, property_set::kTask, number));
        time ? digest.Number('t', *time) : digest.Absent('t');
      }
      return digest.Finish();
    }
    case Kind::kNote: {
      Digester digest('N');
      digest.Bytes('s', message.subject());
      return digest.Finish();
    }
    case Kind::kMail:
      break;
  }
  const PropertyValue* message_id = p.Find(prop_id::kInternetMessageId);
  if (message_id == nullptr || !IsString(message_id->type) || message_id->size == 0) {
    return MailKey(message);
  }
  Digester digest('I');
  if (Status s = digest.Value('i', p, message_id); !s.ok()) return s;
  return digest.Finish();
}

// The key's first half, then the contents' first half.
Result<ItemDigest> IdentityOf(const Message& message, const IdentityRecorder* recorded) {
  ItemDigest identity{};
  if (recorded != nullptr && recorded->key()) {
    identity = *recorded->key();
  } else {
    auto key = KeyOf(message);
    if (!key.ok()) return key.status();
    identity = *key;
  }
  auto content = ContentOf(message, 0, recorded);
  if (!content.ok()) return content.status();
  std::copy(content->begin(), content->begin() + kIdentityKeySize,
            identity.begin() + kIdentityKeySize);
  return identity;
}

}  // namespace

Result<ItemDigest> ItemIdentity(const Message& message) { return IdentityOf(message, nullptr); }

Result<QuickIdentity> ItemQuickIdentity(const Message& message) {
  auto key = KeyOf(message);
  if (!key.ok()) return key.status();
  return QuickIdentity{*key, false};
}

IdentityRecorder::IdentityRecorder() = default;
IdentityRecorder::~IdentityRecorder() = default;

void IdentityRecorder::BeginAttachment(Nid nid, const Attachment& attachment) {
  attachments_.push_back({nid, attachment.filename(), attachment.method(),
                          attachment.is_embedded_message(), attachment.data() != nullptr});
}

bool IdentityRecorder::BeginValue(Nid attachment, const PropertyValue& value) {
  // Small values are digested again from the item at no cost worth saving; large ones (bodies,
  // attachment data) are digested as the copy reads them.
  if (!value.in_subnode() || value.type == prop_type::kObject || IsStoreLocal(value.id)) {
    return false;
  }
  current_ = std::make_unique<ValueHasher>(value);
  current_owner_ = attachment;
  current_id_ = value.id;
  return true;
}

void IdentityRecorder::StoredBlock(const EncodedBlock& block) {
  if (current_) current_->Stored(block);
}

void IdentityRecorder::PlainBytes(std::span<const std::uint8_t> bytes) {
  if (current_) current_->Plain(bytes);
}

void IdentityRecorder::EndValue() {
  if (!current_) return;
  digests_.push_back({current_owner_, current_id_, current_->Finish()});
  current_.reset();
}

const ItemDigest* IdentityRecorder::Find(Nid owner, std::uint16_t id) const {
  for (const Recorded& recorded : digests_) {
    if (recorded.owner == owner && recorded.id == id) return &recorded.digest;
  }
  return nullptr;
}

Result<ItemDigest> IdentityRecorder::Identity(const Message& copied) const {
  return IdentityOf(copied, this);
}

std::string FileTimeToIsoText(std::int64_t filetime) {
  if (filetime < 0) return {};
  const std::int64_t seconds = filetime / kFileTimePerSecond - kUnixEpochAsFileTime;
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t in_day = seconds - days * 86400;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  if (year < 1601 || year > 9999) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day), static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return text;
}

}  // namespace zorvane::pst
