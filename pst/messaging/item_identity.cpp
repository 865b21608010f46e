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

Result<ItemDigest> MailIdentity(const Message& message, int depth,
                                const IdentityRecorder* recorded);

Status DigestEmbedded(Digester& digest, const Attachment& attachment, int depth) {
  if (depth >= format::limits::kMaxEmbeddingDepth) {
    digest.Absent('e');
    return Status::Ok();
  }
  auto inner = attachment.OpenEmbeddedMessage();
  if (!inner.ok()) return inner.status();
  auto inner_digest = MailIdentity(*inner, depth + 1, nullptr);
  if (!inner_digest.ok()) return inner_digest.status();
  digest.Bytes('e', AsText(*inner_digest));
  return Status::Ok();
}

// The attachments as a copy met them: only those it did not digest are opened again.
Status DigestSeenAttachments(Digester& digest, const Message& message, int depth,
                             const IdentityRecorder& recorded) {
  digest.Number('n', static_cast<std::int64_t>(recorded.attachments().size()));
  for (const IdentityRecorder::SeenAttachment& seen : recorded.attachments()) {
    digest.Bytes('f', seen.filename);
    digest.Number('m', seen.method);
    const ItemDigest* known = recorded.Find(seen.nid);
    if (!seen.embedded && !seen.has_data) {
      digest.Absent('d');
      continue;
    }
    if (!seen.embedded && known != nullptr) {
      digest.Bytes('d', AsText(*known));
      continue;
    }
    auto attachment = message.OpenAttachment(seen.nid);
    if (!attachment.ok()) return attachment.status();
    if (Status s = seen.embedded ? DigestEmbedded(digest, *attachment, depth)
                                 : digest.Value('d', attachment->properties(), attachment->data());
        !s.ok()) {
      return s;
    }
  }
  return Status::Ok();
}

Status DigestAttachments(Digester& digest, const Message& message, int depth,
                         const IdentityRecorder* recorded) {
  if (recorded != nullptr) return DigestSeenAttachments(digest, message, depth, *recorded);
  auto ids = message.AttachmentIds();
  if (!ids.ok()) return ids.status();
  digest.Number('n', static_cast<std::int64_t>(ids->size()));
  for (Nid nid : *ids) {
    auto attachment = message.OpenAttachment(nid);
    if (!attachment.ok()) return attachment.status();
    digest.Bytes('f', attachment->filename());
    digest.Number('m', attachment->method());
    if (Status s = attachment->is_embedded_message()
                       ? DigestEmbedded(digest, *attachment, depth)
                       : digest.Value('d', attachment->properties(), attachment->data());
        !s.ok()) {
      return s;
    }
  }
  return Status::Ok();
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

// The mail digest without the Message-ID (also what an embedded message contributes): the first
// half that of its key, the second half that of everything, body and attachments included.
Result<ItemDigest> MailIdentity(const Message& message, int depth,
                                const IdentityRecorder* recorded) {
  const PropertySet& p = message.properties();
  const ItemDigest key = recorded && recorded->key() ? *recorded->key() : MailKey(message);
  Digester digest('W');
  digest.Bytes('k', AsText(key));
  if (Status s =
          digest.Value('b', p, p.Find(prop_id::kBody), recorded ? recorded->Find(0) : nullptr);
      !s.ok()) {
    return s;
  }
  if (Status s = DigestAttachments(digest, message, depth, recorded); !s.ok()) return s;
  const ItemDigest whole = digest.Finish();
  ItemDigest identity = key;
  std::copy(whole.begin(), whole.begin() + kIdentityKeySize, identity.begin() + kIdentityKeySize);
  return identity;
}

bool IsToldByContents(const Message& message) {
  if (KindOf(message.message_class()) != Kind::kMail) return false;
  const PropertyValue* message_id = message.properties().Find(prop_id::kInternetMessageId);
  return message_id == nullptr || !IsString(message_id->type) || message_id->size == 0;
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

Result<ItemDigest> IdentityOf(const Message& message, const IdentityRecorder* recorded) {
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
      if (Status s = digest.Value('b', p, p.Find(prop_id::kBody)); !s.ok()) return s;
      return digest.Finish();
    }
    case Kind::kNote: {
      Digester digest('N');
      digest.Bytes('s', message.subject());
      if (Status s = digest.Value('b', p, p.Find(prop_id::kBody)); !s.ok()) return s;
      return digest.Finish();
    }
    case Kind::kMail:
      break;
  }
  if (IsToldByContents(message)) return MailIdentity(message, 0, recorded);
  Digester digest('I');
  if (Status s = digest.Value('i', p, p.Find(prop_id::kInternetMessageId)); !s.ok()) return s;
  return digest.Finish();
}

}  // namespace

Result<ItemDigest> ItemIdentity(const Message& message) { return IdentityOf(message, nullptr); }

Result<QuickIdentity> ItemQuickIdentity(const Message& message) {
  if (IsToldByContents(message)) return QuickIdentity{MailKey(message), false};
  auto whole = ItemIdentity(message);
  if (!whole.ok()) return whole.status();
  return QuickIdentity{*whole, true};
}

IdentityRecorder::IdentityRecorder() = default;
IdentityRecorder::~IdentityRecorder() = default;

void IdentityRecorder::BeginAttachment(Nid nid, const Attachment& attachment) {
  attachments_.push_back({nid, attachment.filename(), attachment.method(),
                          attachment.is_embedded_message(), attachment.data() != nullptr});
}

bool IdentityRecorder::BeginValue(Nid attachment, const PropertyValue& value) {
  const std::uint16_t wanted = attachment == 0 ? prop_id::kBody : prop_id::kAttachDataBinary;
  if (value.id != wanted || value.type == prop_type::kObject) return false;
  current_ = std::make_unique<ValueHasher>(value);
  current_owner_ = attachment;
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
  digests_.emplace_back(current_owner_, current_->Finish());
  current_.reset();
}

const ItemDigest* IdentityRecorder::Find(Nid owner) const {
  for (const auto& [nid, digest] : digests_) {
    if (nid == owner) return &digest;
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
