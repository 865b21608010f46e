/*
 * Converts a message file into a ConvertedItem for a PST store. ReadMsgFile opens the compound
 * file, has MsgReader load the name map and then reads the message from the root storage.
 * ReadMessage and ReadAttachment call each other for attached messages, and both get their
 * properties through ReadProperties. The name map has to come first, because named property IDs
 * are translated through it into the target store's IDs. Damage inside the message does not stop
 * the conversion: it is collected as notes and returned beside the item, while a file that cannot
 * be opened or has no property stream gives an error.
 */
#include "sources/msg/msg_file.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "pst/messaging/named_properties.h"
#include "pst/messaging/property_ids.h"
#include "pst/ndb/format.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"
#include "sources/msg/compound_file.h"
#include "sources/msg/mapi_values.h"

namespace zorvane::sources {
namespace {

using pst::LoadU16;
using pst::LoadU32;
using pst::MakeTag;
namespace prop_type = pst::prop_type;
namespace prop_id = pst::prop_id;

constexpr std::string_view kPropertiesStream = "__properties_version1.0";
constexpr std::string_view kNameMapStorage = "__nameid_version1.0";
constexpr std::string_view kRecipientPrefix = "__recip_version1.0_#";
constexpr std::string_view kAttachmentPrefix = "__attach_version1.0_#";
constexpr std::uint16_t kMessageCodepage = 0x3FFD;
// Limits the notes spelled out in the damage text; the rest are still kept and counted.
constexpr std::size_t kMaxDamageNotes = 8;

// What holds a property stream, which decides the length of its header.
enum class Holder { kTopMessage, kEmbeddedMessage, kRecipient, kAttachment };

// The property entries start right after this header, so a wrong holder would shift each entry
// read from the stream.
std::size_t HeaderSize(Holder holder) {
  switch (holder) {
    case Holder::kTopMessage:
      return 32;
    case Holder::kEmbeddedMessage:
      return 24;
    default:
      return 8;
  }
}

std::string Hex(std::uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// For ID 0x3701 and type 0x0102 this gives "__substg1.0_37010102".
std::string StreamName(std::uint16_t id, std::uint16_t type) {
  return "__substg1.0_" + Hex(id, 4) + Hex(type, 4);
}

// The number after '#' in a recipient's or attachment's storage name.
std::optional<std::uint32_t> StorageNumber(const std::string& name, std::string_view prefix) {
  // The number is exactly eight hexadecimal digits, so it fits 32 bits without overflow: a name
  // ending in "#0000000A" gives 10.
  if (name.size() != prefix.size() + 8) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters because toupper is undefined for negative values, which a plain char above
    // 0x7F can be.
    if (std::toupper(static_cast<unsigned char>(name[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return std::nullopt;
    }
  }
  std::uint32_t n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    n = n * 16 + static_cast<std::uint32_t>(digit);
  }
  return n;
}

// Reads one message file, attached messages included, with a single name map and one list of notes
// for all of them. It keeps references, so the compound file and the writer must outlive it.
class MsgReader {
 public:
  MsgReader(const CompoundFile& file, pst::PstWriter& target) : file_(file), target_(target) {}

  // Call this before ReadMessage; with an empty map, named properties are counted as missing and
  // dropped.
  void ReadNameMap();
  void ReadMessage(std::uint32_t storage, Holder holder, int depth, pst::NewMessage* out);
  // With ten notes, the first eight are joined and "; and 2 more problems" follows.
  std::string damage() const {
    std::string out;
    for (std::size_t i = 0; i < notes_.size() && i < kMaxDamageNotes; ++i) {
      out += (i ? "; " : "") + notes_[i];
    }
    if (notes_.size() > kMaxDamageNotes) {
      out += "; and " + std::to_string(notes_.size() - kMaxDamageNotes) + " more problems";
    }
    return out;
  }
  void Note(std::string what) { notes_.push_back(std::move(what)); }

 private:
  // Reads the property stream of `storage` into `bag`; the code page of 8-bit strings is the
  // message's (`codepage`), or the object's own when it names one.
  void ReadProperties(std::uint32_t storage, Holder holder, std::uint32_t codepage,
                      pst::PropertyBag* bag, const std::string& what);
  void ReadAttachment(std::uint32_t storage, int depth, std::uint32_t codepage,
                      pst::NewAttachment* out, const std::string& what);
  // The children of `storage` whose names are `prefix` and a number, in the numbers' order.
  std::vector<std::uint32_t> Numbered(std::uint32_t storage, std::string_view prefix) const;
  // A missing stream and an unreadable one both come back as a status, whose message the callers
  // put into their notes.
  Result<std::vector<std::uint8_t>> Stream(std::uint32_t storage, const std::string& name) const {
    auto index = file_.Find(storage, name);
    if (!index) return Status::NotFound("stream " + name + " is missing");
    auto bytes = file_.ReadStream(*index);
    if (!bytes.ok()) return bytes.status();
    return bytes;
  }

  const CompoundFile& file_;
  pst::PstWriter& target_;
  std::map<std::uint16_t, std::uint16_t> names_;  // the file's named IDs to the store's
  std::vector<std::string> notes_;
};

void MsgReader::ReadNameMap() {
  auto storage = file_.Find(CompoundFile::kRoot, kNameMapStorage);
  // A file without named properties may lack the map, so this is not noted; should such properties
  // turn up after all, ReadProperties reports them.
  if (!storage) return;
  auto guids = Stream(*storage, "__substg1.0_00020102");
  auto entries = Stream(*storage, "__substg1.0_00030102");
  auto strings = Stream(*storage, "__substg1.0_00040102");
  if (!entries.ok()) {
    Note("the named property map cannot be read: " + entries.message());
    return;
  }
  // Without these streams the map is still useful: numbered names in the two predefined sets need
  // neither. Entries that do need them fail the bounds checks below and are counted as damaged.
  if (!guids.ok()) guids = std::vector<std::uint8_t>{};
  if (!strings.ok()) strings = std::vector<std::uint8_t>{};
  std::size_t bad = 0;
  // Each entry has eight bytes: a number or string offset, then 16 bits of flags, then the index
  // that gives the property's ID in this file.
  for (std::size_t at = 0; at + 8 <= entries->size(); at += 8) {
    const std::uint8_t* e = entries->data() + at;
    const std::uint32_t key = LoadU32(e);
    const std::uint16_t flags = LoadU16(e + 4);
    const std::uint16_t index = LoadU16(e + 6);
    // The lowest flag bit tells a string name from a number and the rest select the property set.
    // Flags of 7 mean a string name in set 3, the first GUID of the stream.
    const std::uint32_t guid_index = flags >> 1;
    pst::PropertyName name;
    if (guid_index == 1) {
      name.guid = pst::property_set::kMapi;
    } else if (guid_index == 2) {
      name.guid = pst::property_set::kPublicStrings;
    } else if (guid_index >= 3 && (guid_index - 3) * 16ull + 16 <= guids->size()) {
      std::copy_n(guids->data() + 16 * (guid_index - 3), 16, name.guid.bytes.begin());
    } else {
      ++bad;
      continue;
    }
    if (flags & 1) {
      // The sums are made in 64 bits so that a large offset cannot wrap round. The first test must
      // stay ahead of the second, which already reads the length at that offset.
      if (std::uint64_t{key} + 4 > strings->size() ||
          std::uint64_t{key} + 4 + LoadU32(strings->data() + key) > strings->size()) {
        ++bad;
        continue;
      }
      const std::uint32_t length = LoadU32(strings->data() + key);
      name.is_string = true;
      name.name =
          pst::Utf16LeToUtf8(std::span<const std::uint8_t>(strings->data() + key + 4, length));
    } else {
      name.number = key;
    }
    // A larger index would overflow the 16-bit ID formed below, where index 5 becomes 0x8005.
    if (index >= 0x8000) {
      ++bad;
      continue;
    }
    auto id = target_.RegisterName(name);
    // The name stays out of the map, so properties that use it are dropped and counted later.
    if (!id.ok()) {
      Note("named property " + name.Describe() + " cannot be kept: " + id.message());
      continue;
    }
    names_[static_cast<std::uint16_t>(0x8000 + index)] = *id;
  }
  if (bad != 0) Note(std::to_string(bad) + " entries of the named property map are damaged");
}

std::vector<std::uint32_t> MsgReader::Numbered(std::uint32_t storage,
                                               std::string_view prefix) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  for (std::uint32_t child : file_.entry(storage).children) {
    const CompoundFile::Entry& e = file_.entry(child);
    // A stream that happens to have a matching name holds no properties of its own, so it is
    // passed over.
    if (e.type != CompoundFile::EntryType::kStorage) continue;
    if (auto n = StorageNumber(e.name, prefix)) found.emplace_back(*n, child);
  }
  // Directory order need not follow the numbers. Pairs sort by number first, and by entry index
  // where two storages share one.
  std::sort(found.begin(), found.end());
  std::vector<std::uint32_t> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

void MsgReader::ReadProperties(std::uint32_t storage, Holder holder, std::uint32_t codepage,
                               pst::PropertyBag* bag, const std::string& what) {
  auto stream = Stream(storage, std::string(kPropertiesStream));
  if (!stream.ok()) {
    Note("the properties of " + what + " cannot be read: " + stream.message());
    return;
  }
  const std::size_t header = HeaderSize(holder);
  // This must come before the subtraction below, which is unsigned and would wrap for a shorter
  // stream.
  if (stream->size() < header) {
    Note("the properties of " + what + " are cut short");
    return;
  }
  // The whole entries are still read; both loops stop before the incomplete tail.
  if ((stream->size() - header) % 16 != 0)
    Note("the properties of " + what + " end in a part entry");
  // The object's own code page, when it names one, decides its 8-bit strings.
  for (std::size_t at = header; at + 16 <= stream->size(); at += 16) {
    // A pass of its own, since the code page entry may stand after strings that depend on it. The
    // tag is at the start of the 16-byte entry and the value at offset 8.
    const std::uint32_t tag = LoadU32(stream->data() + at);
    if (tag == MakeTag(kMessageCodepage, prop_type::kInteger32)) {
      codepage = LoadU32(stream->data() + at + 8);
    }
  }
  std::size_t unnamed = 0;
  for (std::size_t at = header; at + 16 <= stream->size(); at += 16) {
    const std::uint8_t* entry = stream->data() + at;
    const std::uint32_t tag = LoadU32(entry);
    const std::uint16_t file_id = pst::TagId(tag);
    const std::uint16_t type = pst::TagType(tag);
    const std::uint8_t* inline_value = entry + 8;
    std::uint16_t id = file_id;
    // IDs from 0x8000 up have a meaning only within one file, so they are replaced by the store's.
    // LeftOutOfItem is asked about the fixed IDs below that.
    if (file_id >= 0x8000) {
      auto it = names_.find(file_id);
      if (it == names_.end()) {
        ++unnamed;
        continue;
      }
      id = it->second;
    } else if (LeftOutOfItem(id)) {
      continue;
    }
    if (type == prop_type::kObject || type == prop_type::kNull || type == prop_type::kUnspecified) {
      continue;  // objects are read from their storages; the rest has no value
    }
    const std::uint32_t fixed = pst::FixedSizeOf(type);
    // Values of up to eight bytes sit in the entry itself. Larger ones, such as a 16-byte GUID,
    // and multi-valued ones have their own streams.
    if (!pst::IsMultiValued(type) && fixed != 0 && fixed <= 8) {
      if (type == prop_type::kBoolean) {
        bag->Set(MakeTag(id, type), {static_cast<std::uint8_t>(inline_value[0] != 0)});
      } else {
        bag->Set(MakeTag(id, type), std::vector<std::uint8_t>(inline_value, inline_value + fixed));
      }
      continue;
    }
    if (!pst::IsKnownType(type)) {
      Note("property " + Hex(tag, 8) + " of " + what + " has an unknown type");
      continue;
    }
    // Streams are named by the file's own ID, while the bag takes the translated one; using `id`
    // here would miss the streams of named properties.
    const std::string name = StreamName(file_id, type);
    const std::uint16_t base = type & ~prop_type::kMultipleFlag;
    const bool variable_elements =
        pst::IsMultiValued(type) &&
        (base == prop_type::kString || base == prop_type::kString8 || base == prop_type::kBinary);
    if (!variable_elements) {
      auto value = Stream(storage, name);
      if (!value.ok()) {
        Note("property " + Hex(tag, 8) + " of " + what + " cannot be read: " + value.message());
        continue;
      }
      std::vector<std::uint8_t> bytes = std::move(*value);
      if (type == prop_type::kString) {
        while (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) {
          bytes.resize(bytes.size() - 2);
        }
        // Half a UTF-16 unit cannot be kept.
        if (bytes.size() % 2) bytes.pop_back();
        bag->Set(MakeTag(id, type), std::move(bytes));
      } else if (type == prop_type::kString8) {
        // The property may end up under the Unicode string type instead of the one in the tag.
        SetEightBitText(*bag, id, type, bytes, codepage);
      } else if (type == prop_type::kGuid && bytes.size() != 16) {
        Note("property " + Hex(tag, 8) + " of " + what + " is not a GUID");
      } else if (fixed != 0 && bytes.size() % fixed != 0) {
        // With a size of 4, a stream of 10 bytes is noted and dropped rather than stored with a
        // broken last value.
        Note("property " + Hex(tag, 8) + " of " + what + " has a part value");
      } else {
        bag->Set(MakeTag(id, type), std::move(bytes));
      }
      continue;
    }
    // A multi-valued string or binary: a stream of lengths, and a stream for each value.
    auto lengths = Stream(storage, name);
    if (!lengths.ok()) {
      Note("property " + Hex(tag, 8) + " of " + what + " cannot be read: " + lengths.message());
      continue;
    }
    // Just the number of lengths is used, as each value's size comes from its own stream. For
    // binary values, 24 bytes mean three, in streams ending in "-00000000" to "-00000002".
    const std::size_t step = base == prop_type::kBinary ? 8 : 4;
    const std::size_t count = lengths->size() / step;
    std::vector<std::vector<std::uint8_t>> values;
    bool whole = true;
    for (std::size_t i = 0; i < count; ++i) {
      auto element = Stream(storage, name + "-" + Hex(static_cast<std::uint32_t>(i), 8));
      // One missing value drops the whole property, so that a shortened list is not passed off as
      // complete.
      if (!element.ok()) {
        whole = false;
        break;
      }
      std::vector<std::uint8_t> bytes = std::move(*element);
      if (base == prop_type::kString) {
        while (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) {
          bytes.resize(bytes.size() - 2);
        }
        if (bytes.size() % 2) bytes.pop_back();
      } else if (base == prop_type::kString8) {
        while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
      }
      values.push_back(std::move(bytes));
    }
    if (!whole) {
      Note("a value of property " + Hex(tag, 8) + " of " + what + " cannot be read");
      continue;
    }
    std::vector<std::span<const std::uint8_t>> spans(values.begin(), values.end());
    std::vector<std::uint8_t> encoded = pst::EncodeMultiValue(spans);
    // SetEightBitText expects a multi-valued string in its encoded form and splits it again to
    // convert the elements one by one.
    if (base == prop_type::kString8) {
      SetEightBitText(*bag, id, type, encoded, codepage);
    } else {
      bag->Set(MakeTag(id, type), std::move(encoded));
    }
  }
  // Counted and noted once for each object, so that a lost name map does not crowd out other
  // problems.
  if (unnamed != 0) {
    Note(std::to_string(unnamed) + " named properties of " + what +
         " are missing from the file's name map");
  }
}

// Loads the properties first, because the attach method found there, together with the kind of
// object stored, decides between an attached message, an OLE object and plain data.
void MsgReader::ReadAttachment(std::uint32_t storage, int depth, std::uint32_t codepage,
                               pst::NewAttachment* out, const std::string& what) {
  ReadProperties(storage, Holder::kAttachment, codepage, &out->properties, what);
  pst::PropertyBag& p = out->properties;
  auto method = p.GetInt32(prop_id::kAttachMethod);
  auto object = file_.Find(storage, StreamName(prop_id::kAttachDataBinary, prop_type::kObject));
  // The name may also belong to a stream, which cannot hold a message or an OLE object.
  const bool object_is_storage =
      object && file_.entry(*object).type == CompoundFile::EntryType::kStorage;
  const bool object_is_message =
      object_is_storage && file_.Find(*object, kPropertiesStream).has_value();
  constexpr std::int32_t kByValue = 1, kEmbedded = 5, kOle = 6;
  // An attached message, said so or recognised by its properties (a damaged one whose
  // properties are lost is still read for its recipients and attachments).
  if (object_is_storage && ((method && *method == kEmbedded) || (!method && object_is_message))) {
    // This bounds the recursion between ReadMessage and ReadAttachment. The attachment keeps its
    // properties but gets no embedded message.
    if (depth >= pst::format::limits::kMaxEmbeddingDepth) {
      Note("the message attached to " + what + " is nested too deeply and is left out");
      return;
    }
    out->embedded = std::make_unique<pst::NewMessage>();
    ReadMessage(*object, Holder::kEmbeddedMessage, depth + 1, out->embedded.get());
    // Needed when the file gave no method and the message was recognised by its property stream.
    p.SetInt32(prop_id::kAttachMethod, kEmbedded);
    return;
  }
  if (object_is_storage) {
    // An OLE object: what a reader can open of it becomes the attachment's data.
    if (auto contents = OleObjectFile(file_, *object)) {
      // The extracted file replaces the object, so the method has to change to by value with it;
      // otherwise the attachment would still claim to be an OLE object.
      p.SetBinary(prop_id::kAttachDataBinary, *contents);
      p.SetInt32(prop_id::kAttachMethod, kByValue);
      if (!p.Find(prop_id::kAttachSize)) {
        p.SetInt32(prop_id::kAttachSize, static_cast<std::uint32_t>(contents->size()));
      }
    } else {
      Note("the OLE object of " + what + " is not carried (only its properties are)");
    }
    return;
  }
  // Reached only when there is no object storage, so these two methods promise something the file
  // does not have.
  if (method && (*method == kEmbedded || *method == kOle)) {
    Note(what + " lacks the object it attaches");
  }
  if (!method && p.Find(prop_id::kAttachDataBinary) != nullptr) {
    p.SetInt32(prop_id::kAttachMethod, kByValue);
  }
}

// Reads properties, then recipients, then attachments: the later steps need the code page found in
// the first. An attached message starts again from code page 0 and does not take over that of the
// message around it.
void MsgReader::ReadMessage(std::uint32_t storage, Holder holder, int depth, pst::NewMessage* out) {
  const std::string what = depth == 0 ? "the message" : "an attached message";
  ReadProperties(storage, holder, 0, &out->properties, what);
  const std::uint32_t codepage =
      static_cast<std::uint32_t>(out->properties.GetInt32(kMessageCodepage).value_or(0));
  // Counts positions for the notes, so "recipient 1" is the first in order even if its storage has
  // another number.
  std::size_t n = 0;
  for (std::uint32_t r : Numbered(storage, kRecipientPrefix)) {
    pst::PropertyBag bag;
    ReadProperties(r, Holder::kRecipient, codepage, &bag,
                   "recipient " + std::to_string(++n) + " of " + what);
    // A recipient without a type becomes a To recipient; CompleteMessage would otherwise leave it
    // out of the display lists.
    if (!bag.GetInt32(prop_id::kRecipientType)) bag.SetInt32(prop_id::kRecipientType, 1);
    out->recipients.push_back(std::move(bag));
  }
  n = 0;
  for (std::uint32_t a : Numbered(storage, kAttachmentPrefix)) {
    // The attachment is filled in place. The pointer to it holds because nested messages add to
    // their own lists, not to this one.
    out->attachments.emplace_back();
    ReadAttachment(a, depth, codepage, &out->attachments.back(),
                   "attachment " + std::to_string(++n) + " of " + what);
  }
  // Has to follow the recipients, whose names go into the missing display lists.
  CompleteMessage(*out);
}

}  // namespace

// Needs just the first eight bytes of a file; a shorter head gives false before anything is
// compared.
bool LooksLikeCompoundFile(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return head.size() >= sizeof kSignature &&
         std::equal(std::begin(kSignature), std::end(kSignature), head.begin());
}

Result<ConvertedItem> ReadMsgFile(const std::string& path, pst::PstWriter& target,
                                  platform::FileSystem* fs) {
  auto file = CompoundFile::Open(path, fs);
  if (!file.ok()) return file.status();
  const CompoundFile& cf = **file;
  auto properties = cf.Find(CompoundFile::kRoot, kPropertiesStream);
  // Other documents use the same container, so a property stream at the root is what marks a
  // message file.
  if (!properties || cf.entry(*properties).type != CompoundFile::EntryType::kStream) {
    return Status::NotSupported(path +
                                ": a compound file without message properties, not a message file");
  }
  MsgReader reader(cf, target);
  // Noted first, so that directory damage is among the notes spelled out however many follow.
  if (!cf.damage().empty()) reader.Note(cf.damage());
  reader.ReadNameMap();
  ConvertedItem item;
  reader.ReadMessage(CompoundFile::kRoot, Holder::kTopMessage, 0, &item.message);
  // Taken after reading has ended, when the notes of attached messages are in as well.
  item.damage = reader.damage();
  return item;
}

}  // namespace zorvane::sources
