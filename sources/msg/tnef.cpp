/*
 * Turns a TNEF byte stream into a message's properties, recipients and attachments. DecodeTnef
 * runs a Decoder over a scratch message and copies the result to the caller's message only when
 * the whole stream was read. Decode walks the attributes in stream order and hands each one to
 * Attribute, which sets simple values itself and gives MAPI property lists to Properties.
 * Properties starts a new Decoder, one level deeper, for a message inside an attachment. The order
 * of attributes matters: the code page read from one attribute applies to the eight-bit text after
 * it, and attachment attributes belong to the attachment opened last.
 */
#include "sources/msg/tnef.h"

#include <algorithm>
#include <optional>

#include "pst/messaging/named_properties.h"
#include "pst/messaging/property_ids.h"
#include "pst/ndb/format.h"
#include "pst/util/endian.h"
#include "pst/util/text.h"
#include "sources/msg/compound_file.h"
#include "sources/msg/mapi_values.h"

namespace zorvane::sources {
namespace {

using pst::MakeTag;
namespace prop_type = pst::prop_type;
namespace prop_id = pst::prop_id;

constexpr std::uint32_t kSignature = 0x223E9F78;
constexpr std::uint8_t kLevelMessage = 1;
constexpr std::uint8_t kLevelAttachment = 2;

// Attributes: the type in the high word, the ID in the low word.
constexpr std::uint32_t kAttOemCodepage = 0x00069007;
constexpr std::uint32_t kAttMessageClass = 0x00078008;
constexpr std::uint32_t kAttOriginalMessageClass = 0x00070600;
constexpr std::uint32_t kAttSubject = 0x00018004;
constexpr std::uint32_t kAttBody = 0x0002800C;
constexpr std::uint32_t kAttDateSent = 0x00038005;
constexpr std::uint32_t kAttDateReceived = 0x00038006;
constexpr std::uint32_t kAttDateModified = 0x00038020;
constexpr std::uint32_t kAttPriority = 0x0004800D;
constexpr std::uint32_t kAttMessageId = 0x00018009;
constexpr std::uint32_t kAttMapiProps = 0x00069003;
constexpr std::uint32_t kAttRecipientTable = 0x00069004;
constexpr std::uint32_t kAttAttachment = 0x00069005;
constexpr std::uint32_t kAttAttachRenderData = 0x00069002;
constexpr std::uint32_t kAttAttachTitle = 0x00018010;
constexpr std::uint32_t kAttAttachData = 0x0006800F;
constexpr std::uint32_t kAttAttachMetaFile = 0x00068011;
constexpr std::uint32_t kAttAttachCreateDate = 0x00038012;
constexpr std::uint32_t kAttAttachModifyDate = 0x00038013;
constexpr std::uint32_t kAttAttachTransportFilename = 0x00069001;

// Interfaces of object values.
constexpr pst::Guid kIidMessage = pst::MakeGuid(0x00020307, 0, 0, pst::property_set::kOutlookTail);
// Object values begin with one of these IDs. Properties tries to unpack a storage as an OLE
// object, keeps a stream's bytes as they are, and decodes a message as a nested TNEF stream.
constexpr pst::Guid kIidStorage = pst::MakeGuid(0x0000000B, 0, 0, pst::property_set::kOutlookTail);
constexpr pst::Guid kIidStream = pst::MakeGuid(0x0000000C, 0, 0, pst::property_set::kOutlookTail);

// Attachments start out with the by-value method; it changes to embedded only once a nested
// message has been decoded.
constexpr std::int32_t kAttachByValue = 1;
constexpr std::int32_t kAttachEmbedded = 5;

// Faults of the stream itself are reported through here as corruption. A failed name registration
// keeps the writer's own status instead, so the two can be told apart.
Status Bad(const std::string& what) { return Status::Corruption("TNEF stream: " + what); }

// A checked reader over a span.
class Cursor {
 public:
  // The cursor only views the bytes. They must outlive it and the spans Take hands out, because
  // nothing is copied.
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  bool Take(std::size_t n, std::span<const std::uint8_t>* out) {
    // Comparing with what is left, and not adding n to the position, keeps a huge length from
    // wrapping around. On failure neither the position nor the output changes, and since at_ stays
    // within the size, left() cannot underflow.
    if (n > left()) return false;
    *out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool Skip(std::size_t n) {
    if (n > left()) return false;
    at_ += n;
    return true;
  }
  bool U16(std::uint16_t* v) {
    std::span<const std::uint8_t> s;
    if (!Take(2, &s)) return false;
    *v = pst::LoadU16(s.data());
    return true;
  }
  bool U32(std::uint32_t* v) {
    std::span<const std::uint8_t> s;
    if (!Take(4, &s)) return false;
    *v = pst::LoadU32(s.data());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The outer remainder turns 4 into 0 for sizes that are aligned already: 5 needs 3 bytes, 8 needs
// none.
std::size_t Padding(std::size_t n) { return (4 - n % 4) % 4; }

// A date attribute (year, month, day, hour, minute, second, weekday) as a FILETIME.
std::optional<std::uint64_t> DateToFiletime(std::span<const std::uint8_t> d) {
  // Twelve bytes cover the six fields used here. The weekday after them is not read, so a value
  // that lacks it is accepted.
  if (d.size() < 12) return std::nullopt;
  const int y = pst::LoadU16(&d[0]), m = pst::LoadU16(&d[2]), day = pst::LoadU16(&d[4]);
  const int hh = pst::LoadU16(&d[6]), mm = pst::LoadU16(&d[8]), ss = pst::LoadU16(&d[10]);
  // Years before 1601 would give a negative FILETIME, and through 30827 the tick count still fits
  // a signed 64-bit integer. A 60th second is let through and simply carries into the next minute.
  if (y < 1601 || y > 30827 || m < 1 || m > 12 || day < 1 || day > 31 || hh > 23 || mm > 59 ||
      ss > 60) {
    return std::nullopt;
  }
  // Days since 1970-01-01 of a civil date.
  const int yy = y - (m <= 2);
  // Years are counted from March, so that a leap day falls at the end of its year, and grouped in
  // eras of 400 years, which have 146097 days each.
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  // Days since 1 March: March gives 0, April (153 + 2) / 5 = 31, May (306 + 2) / 5 = 61, plus the
  // day of the month less one.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant moves day 0 to 1970-01-01. For that date the era is 4, the year in it 369 and doy
  // 306, so doe is 135080, and 584388 + 135080 - 719468 = 0.
  const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
  const std::int64_t seconds = days * 86400 + hh * 3600 + mm * 60 + ss;
  // Adds the seconds from 1601 to 1970, then converts to units of 100 nanoseconds.
  return static_cast<std::uint64_t>((seconds + 11644473600LL) * 10000000LL);
}

// Bytes a fixed-size value takes in the stream (values are padded to four bytes).
std::size_t StreamSizeOf(std::uint16_t base) {
  // A two-byte value takes four bytes in the stream, an eight-byte value eight. Properties turns
  // away types whose fixed size is 0 before it asks.
  const std::uint32_t size = pst::FixedSizeOf(base);
  return size + Padding(size);
}

// Decodes one stream. A nested message gets its own instance, so its code page starts afresh,
// while the target writer is shared and the depth is one higher.
class Decoder {
 public:
  Decoder(pst::PstWriter& target, int depth) : target_(target), depth_(depth) {}

  Status Decode(std::span<const std::uint8_t> bytes, pst::NewMessage* out);

 private:
  Status Attribute(std::uint8_t level, std::uint32_t id, std::span<const std::uint8_t> data,
                   pst::NewMessage* out);
  // A counted list of MAPI properties into `bag`; an attachment's message object into
  // `attachment` when given.
  Status Properties(Cursor& in, pst::PropertyBag* bag, pst::NewAttachment* attachment);
  // The text is read with the code page known at this moment, so a code page attribute that comes
  // later does not change it. The status is Ok in every case; it only lets the switch cases return
  // the call directly.
  Status SetText(pst::PropertyBag* bag, std::uint16_t id, std::span<const std::uint8_t> text) {
    SetEightBitText(*bag, id, prop_type::kString8, text, codepage_);
    return Status::Ok();
  }
  // Opens an attachment when the stream gives attachment data before any rendering data. The
  // pointer goes into a vector, so adding another attachment may make it dangle.
  pst::NewAttachment* Current(pst::NewMessage* out) {
    if (out->attachments.empty()) NewAttachment(out);
    return &out->attachments.back();
  }
  void NewAttachment(pst::NewMessage* out) {
    out->attachments.emplace_back();
    out->attachments.back().properties.SetInt32(prop_id::kAttachMethod, kAttachByValue);
  }

  pst::PstWriter& target_;
  int depth_;
  // Stays 0 until the stream names a code page; text met before that is passed on with 0.
  std::uint32_t codepage_ = 0;
};

// Each attribute is a level byte, a four-byte ID, a four-byte length, the data and a two-byte
// checksum. The first fault ends the decoding and leaves `out` partly filled, which is why
// DecodeTnef passes a scratch message. A stream of just signature and key is valid and gives an
// empty message.
Status Decoder::Decode(std::span<const std::uint8_t> bytes, pst::NewMessage* out) {
  Cursor in(bytes);
  std::uint32_t signature = 0;
  std::uint16_t key = 0;
  if (!in.U32(&signature) || signature != kSignature) return Bad("no TNEF signature");
  // The key is read only to step over it; nothing uses its value.
  if (!in.U16(&key)) return Bad("cut short after its signature");
  while (in.left() > 0) {
    std::span<const std::uint8_t> head, data, sum;
    if (!in.Take(9, &head)) return Bad("an attribute is cut short");
    const std::uint8_t level = head[0];
    const std::uint32_t id = pst::LoadU32(&head[1]);
    const std::uint32_t length = pst::LoadU32(&head[5]);
    if (level != kLevelMessage && level != kLevelAttachment) {
      return Bad("an attribute has an unknown level (" + std::to_string(level) + ")");
    }
    if (!in.Take(length, &data) || !in.Take(2, &sum)) {
      return Bad("attribute " + pst::HexNumber(id) + " says it holds " + std::to_string(length) +
                 " bytes, more than are left");
    }
    // The stored checksum is the byte sum modulo 65536: 300 bytes of 0xFF add up to 76500 and are
    // stored as 10964. Overflow of the 32-bit sum would not disturb the low 16 bits.
    std::uint32_t checksum = 0;
    for (std::uint8_t b : data) checksum += b;
    if ((checksum & 0xFFFF) != pst::LoadU16(sum.data())) {
      return Bad("attribute " + pst::HexNumber(id) + " fails its checksum");
    }
    if (Status s = Attribute(level, id, data, out); !s.ok()) return s;
  }
  return Status::Ok();
}

// Message attributes go to the message's own bag, attachment attributes to the last attachment.
// IDs not handled here are ignored without an error, so only malformed data makes the stream fail.
Status Decoder::Attribute(std::uint8_t level, std::uint32_t id, std::span<const std::uint8_t> data,
                          pst::NewMessage* out) {
  pst::PropertyBag* message = &out->properties;
  if (level == kLevelMessage) {
    switch (id) {
      case kAttOemCodepage:
        if (data.size() < 4) return Bad("the code page attribute is cut short");
        codepage_ = pst::LoadU32(data.data());
        return Status::Ok();
      case kAttMessageClass: {
        // The class is read as Windows-1252 whatever code page the stream names. Only an exact
        // match with an old name is replaced, and no new name is itself in the old column, so at
        // most one replacement happens.
        std::string text = pst::Cp1252ToUtf8(data);
        static constexpr std::pair<std::string_view, std::string_view> kLegacy[] = {
            {"IPM.Microsoft Mail.Note", "IPM.Note"},
            {"IPM.Microsoft Mail.Read Receipt", "Report.IPM.Note.IPNRN"},
            {"IPM.Microsoft Mail.Non-Delivery", "Report.IPM.Note.NDR"},
            {"IPM.Microsoft Schedule.MtgReq", "IPM.Schedule.Meeting.Request"},
            {"IPM.Microsoft Schedule.MtgRespP", "IPM.Schedule.Meeting.Resp.Pos"},
            {"IPM.Microsoft Schedule.MtgRespN", "IPM.Schedule.Meeting.Resp.Neg"},
            {"IPM.Microsoft Schedule.MtgRespA", "IPM.Schedule.Meeting.Resp.Tent"},
            {"IPM.Microsoft Schedule.MtgCncl", "IPM.Schedule.Meeting.Canceled"},
        };
        for (const auto& [old_name, name] : kLegacy) {
          if (text == old_name) text = name;
        }
        message->SetString(prop_id::kMessageClass, text);
        return Status::Ok();
      }
      case kAttOriginalMessageClass:
        return SetText(message, 0x004B, data);
      case kAttSubject:
        return SetText(message, prop_id::kSubject, data);
      case kAttBody:
        return SetText(message, prop_id::kBody, data);
      case kAttDateSent:
      case kAttDateReceived:
      case kAttDateModified: {
        const std::uint16_t target = id == kAttDateSent       ? prop_id::kClientSubmitTime
                                     : id == kAttDateReceived ? prop_id::kMessageDeliveryTime
                                                              : prop_id::kLastModificationTime;
        // An impossible date leaves the property unset and does not fail the stream.
        if (auto time = DateToFiletime(data)) {
          message->SetInt64(target, prop_type::kTime, *time);
        }
        return Status::Ok();
      }
      case kAttPriority: {
        if (data.size() < 2) return Bad("the priority attribute is cut short");
        const std::uint16_t priority = pst::LoadU16(data.data());
        // The scale runs the other way here: 1 gives importance 2 and 1 in the second property, 2
        // gives 1 and 0, and 3 gives 0 and -1 (stored as 0xFFFFFFFF). Other values set neither.
        if (priority >= 1 && priority <= 3) {
          message->SetInt32(prop_id::kImportance, static_cast<std::uint32_t>(3 - priority));
          message->SetInt32(0x0026, static_cast<std::uint32_t>(2 - static_cast<int>(priority)));
        }
        return Status::Ok();
      }
      case kAttMessageId: {
        // Hexadecimal digits of the message's search key.
        std::string text = pst::Cp1252ToUtf8(data);
        std::vector<std::uint8_t> key;
        auto digit = [](char c) {
          return c >= '0' && c <= '9'   ? c - '0'
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                        : -1;
        };
        // Two digits make one byte, so "4A6F" becomes 4A 6F. Empty text, an odd length or a
        // character that is no hexadecimal digit leaves the search key unset.
        bool valid = text.size() % 2 == 0 && !text.empty();
        for (std::size_t i = 0; valid && i < text.size(); i += 2) {
          const int hi = digit(text[i]), lo = digit(text[i + 1]);
          if (hi < 0 || lo < 0)
            valid = false;
          else
            key.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        if (valid) message->SetBinary(prop_id::kSearchKey, key);
        return Status::Ok();
      }
      case kAttMapiProps: {
        Cursor in(data);
        return Properties(in, message, nullptr);
      }
      case kAttRecipientTable: {
        Cursor in(data);
        std::uint32_t rows = 0;
        // A row takes at least the four bytes of its property count, so 100 bytes can hold 25 rows
        // at most. Checking this first keeps a false count from causing a huge allocation.
        if (!in.U32(&rows) || rows > in.left() / 4) return Bad("the recipient table is cut short");
        std::vector<pst::PropertyBag> recipients(rows);
        for (pst::PropertyBag& r : recipients) {
          if (Status s = Properties(in, &r, nullptr); !s.ok()) return s;
          // A row that does not say what kind of recipient it is counts as a To recipient.
          if (!r.GetInt32(prop_id::kRecipientType)) r.SetInt32(prop_id::kRecipientType, 1);
        }
        // Reached only when each row could be read, so a broken table leaves no partial list
        // behind.
        out->recipients = std::move(recipients);
        return Status::Ok();
      }
      default:
        return Status::Ok();  // an attribute of no use in a store (version, sender triple, ...)
    }
  }
  // Attachment attributes; the rendering data opens each attachment.
  if (id == kAttAttachRenderData) {
    NewAttachment(out);
    // The position follows a two-byte field that is skipped. A shorter block still opens the
    // attachment, only without a position.
    if (data.size() >= 6) {
      out->attachments.back().properties.SetInt32(prop_id::kRenderingPosition,
                                                  pst::LoadU32(data.data() + 2));
    }
    return Status::Ok();
  }
  pst::NewAttachment* attachment = Current(out);
  pst::PropertyBag* a = &attachment->properties;
  switch (id) {
    case kAttAttachTitle:
      if (Status s = SetText(a, prop_id::kAttachFilename, data); !s.ok()) return s;
      // The long name and the display name are filled from the title only where they are missing,
      // so that names an earlier property list gave are kept.
      if (!a->Find(prop_id::kAttachLongFilename))
        (void)SetText(a, prop_id::kAttachLongFilename, data);
      if (!a->Find(prop_id::kDisplayNameAttach))
        (void)SetText(a, prop_id::kDisplayNameAttach, data);
      return Status::Ok();
    case kAttAttachData:
      a->SetBinary(prop_id::kAttachDataBinary, data);
      a->SetInt32(prop_id::kAttachSize, static_cast<std::uint32_t>(data.size()));
      return Status::Ok();
    case kAttAttachMetaFile:
      a->SetBinary(0x3709, data);  // the attachment's rendering
      return Status::Ok();
    case kAttAttachCreateDate:
    case kAttAttachModifyDate:
      if (auto time = DateToFiletime(data)) {
        a->SetInt64(
            id == kAttAttachCreateDate ? prop_id::kCreationTime : prop_id::kLastModificationTime,
            prop_type::kTime, *time);
      }
      return Status::Ok();
    case kAttAttachTransportFilename:
      return SetText(a, 0x370C, data);
    case kAttAttachment: {
      Cursor in(data);
      // The attachment is passed along with its bag because a message object in the list ends up
      // in the attachment itself and not among its properties.
      return Properties(in, a, attachment);
    }
    default:
      return Status::Ok();
  }
}

// An entry is a type, an ID, for named properties the name, for variable or multi-valued types a
// count, and then the values. Entries carry no total length, so each must be read to its end even
// when it is then dropped; otherwise the next one would be read from the wrong place.
Status Decoder::Properties(Cursor& in, pst::PropertyBag* bag, pst::NewAttachment* attachment) {
  std::uint32_t count = 0;
  // Type and ID alone take four bytes, which bounds the number of entries that can follow.
  if (!in.U32(&count) || count > in.left() / 4) return Bad("a property list is cut short");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t type = 0, id = 0;
    if (!in.U16(&type) || !in.U16(&id)) return Bad("a property is cut short");
    std::uint16_t store_id = id;
    // IDs from 0x8000 up have a meaning only within this stream. The name that follows is
    // registered with the writer, and the value is stored under the ID the writer returns.
    if (id >= 0x8000) {
      std::span<const std::uint8_t> guid;
      std::uint32_t kind = 0;
      if (!in.Take(16, &guid) || !in.U32(&kind)) return Bad("a property name is cut short");
      pst::PropertyName name;
      std::copy(guid.begin(), guid.end(), name.guid.bytes.begin());
      if (kind == 0) {
        if (!in.U32(&name.number)) return Bad("a property name is cut short");
      } else if (kind == 1) {
        std::uint32_t length = 0;
        std::span<const std::uint8_t> text;
        // The length leaves out the padding: a name of 6 bytes is followed by 2 more to skip.
        if (!in.U32(&length) || !in.Take(length, &text) || !in.Skip(Padding(length))) {
          return Bad("a property name is cut short");
        }
        name.is_string = true;
        name.name = pst::Utf16LeToUtf8(text);
      } else {
        return Bad("a property name has an unknown kind");
      }
      auto registered = target_.RegisterName(name);
      if (!registered.ok()) return registered.status();
      store_id = *registered;
    }
    const bool multi = pst::IsMultiValued(type);
    const std::uint16_t base = type & ~prop_type::kMultipleFlag;
    const bool variable = base == prop_type::kString || base == prop_type::kString8 ||
                          base == prop_type::kBinary || base == prop_type::kObject;
    // Without a known size the end of the value cannot be found, so the rest of the list would be
    // unreadable and the stream fails.
    if (!variable && pst::FixedSizeOf(base) == 0) {
      return Bad("property " + pst::HexNumber(MakeTag(id, type)) +
                 " has a type this reader does not know");
    }
    std::uint32_t values = 1;
    // A single fixed-size value has no count before it. Variable-size types have one even when
    // single, and it must then be 1, so later code may use elements[0] for any single value.
    if (multi || variable) {
      // Each value takes at least four bytes, so this rough bound stops absurd counts early; the
      // reads below check the exact lengths.
      if (!in.U32(&values) || values > in.left() / 4 + 1)
        return Bad("a property's values are cut short");
      if (!multi && values != 1)
        return Bad("a single-valued property holds " + std::to_string(values) + " values");
    }
    std::vector<std::span<const std::uint8_t>> elements;
    for (std::uint32_t v = 0; v < values; ++v) {
      std::span<const std::uint8_t> value;
      if (variable) {
        std::uint32_t length = 0;
        if (!in.U32(&length) || !in.Take(length, &value) || !in.Skip(Padding(length))) {
          return Bad("property " + pst::HexNumber(MakeTag(id, type)) + " is cut short");
        }
      } else {
        std::span<const std::uint8_t> padded;
        if (!in.Take(StreamSizeOf(base), &padded)) {
          return Bad("property " + pst::HexNumber(MakeTag(id, type)) + " is cut short");
        }
        value = padded.first(pst::FixedSizeOf(base));
      }
      elements.push_back(value);
    }
    // Skipped only now, when its bytes have been consumed. Named properties are exempt, since
    // their IDs here are the stream's own.
    if (id < 0x8000 && LeftOutOfItem(id)) continue;
    if (base == prop_type::kObject) {
      // The first 16 bytes of an object are its interface ID. A multi-valued or shorter one is
      // dropped; testing `multi` first also covers an empty list.
      if (multi || elements[0].size() < 16) continue;
      pst::Guid iid;
      std::copy_n(elements[0].begin(), 16, iid.bytes.begin());
      const auto object = elements[0].subspan(16);
      if (attachment == nullptr || id != prop_id::kAttachDataBinary) continue;
      if (iid == kIidMessage) {
        if (depth_ >= pst::format::limits::kMaxEmbeddingDepth)
          return Bad("messages nested too deeply");
        auto embedded = std::make_unique<pst::NewMessage>();
        // A fault in the nested stream fails the outer one too, so the caller never gets an
        // attachment whose message is half read.
        Decoder inner(target_, depth_ + 1);
        if (Status s = inner.Decode(object, embedded.get()); !s.ok()) return s;
        CompleteMessage(*embedded);
        attachment->embedded = std::move(embedded);
        // The message takes the place of any plain data set earlier, and the method has to agree
        // with that.
        bag->Erase(prop_id::kAttachDataBinary);
        bag->SetInt32(prop_id::kAttachMethod, kAttachEmbedded);
      } else if (iid == kIidStream || iid == kIidStorage) {
        // An OLE object: the file it packs when it is one, else its bytes as they came, so that
        // nothing is lost; either is the attachment's data.
        std::optional<std::vector<std::uint8_t>> file;
        if (iid == kIidStorage) {
          if (auto storage = CompoundFile::OpenBytes("an OLE object", object); storage.ok()) {
            file = OleObjectFile(**storage, CompoundFile::kRoot);
          }
        }
        if (file) {
          bag->SetBinary(prop_id::kAttachDataBinary, *file);
        } else {
          bag->SetBinary(prop_id::kAttachDataBinary, object);
        }
        bag->SetInt32(prop_id::kAttachMethod, kAttachByValue);
      }
      continue;
    }
    if (!multi) {
      const auto value = elements[0];
      if (base == prop_type::kString8) {
        SetEightBitText(*bag, store_id, type, value, codepage_);
      } else if (base == prop_type::kString) {
        // Terminating zeros are cut, so 41 00 42 00 00 00 is stored as 41 00 42 00.
        std::vector<std::uint8_t> text(value.begin(), value.end());
        while (text.size() >= 2 && text[text.size() - 1] == 0 && text[text.size() - 2] == 0) {
          text.resize(text.size() - 2);
        }
        if (text.size() % 2) text.pop_back();
        bag->Set(MakeTag(store_id, type), std::move(text));
      } else if (base == prop_type::kBoolean) {
        bag->Set(MakeTag(store_id, type), {static_cast<std::uint8_t>(value[0] != 0)});
      } else {
        bag->Set(MakeTag(store_id, type), {value.begin(), value.end()});
      }
      continue;
    }
    if (variable) {
      std::vector<std::vector<std::uint8_t>> copies;
      for (auto e : elements) {
        std::vector<std::uint8_t> c(e.begin(), e.end());
        if (base == prop_type::kString) {
          while (c.size() >= 2 && c[c.size() - 1] == 0 && c[c.size() - 2] == 0)
            c.resize(c.size() - 2);
          if (c.size() % 2) c.pop_back();
        } else if (base == prop_type::kString8) {
          while (!c.empty() && c.back() == 0) c.pop_back();
        }
        copies.push_back(std::move(c));
      }
      // The spans point into `copies`, so that vector has to be complete before they are made.
      std::vector<std::span<const std::uint8_t>> spans(copies.begin(), copies.end());
      std::vector<std::uint8_t> encoded = pst::EncodeMultiValue(spans);
      if (base == prop_type::kString8) {
        SetEightBitText(*bag, store_id, type, encoded, codepage_);
      } else {
        bag->Set(MakeTag(store_id, type), std::move(encoded));
      }
    } else {
      // Fixed-size values are stored back to back without the stream's padding: three two-byte
      // values take 12 bytes in the stream and 6 here.
      std::vector<std::uint8_t> joined;
      for (auto e : elements) {
        if (base == prop_type::kBoolean) {
          joined.push_back(e[0] != 0);
        } else {
          joined.insert(joined.end(), e.begin(), e.end());
        }
      }
      bag->Set(MakeTag(store_id, type), std::move(joined));
    }
  }
  return Status::Ok();
}

}  // namespace

Status DecodeTnef(std::span<const std::uint8_t> bytes, pst::PstWriter& target,
                  pst::NewMessage* message) {
  // Decoding into a separate message is what leaves the caller's message untouched on failure.
  // Names registered in `target` before a fault are not taken back here.
  pst::NewMessage decoded;
  Decoder decoder(target, 0);
  if (Status s = decoder.Decode(bytes, &decoded); !s.ok()) return s;
  for (const auto& [id, value] : decoded.properties.values()) {
    message->properties.Set(MakeTag(id, value.type), value.bytes);
  }
  if (message->recipients.empty()) message->recipients = std::move(decoded.recipients);
  for (pst::NewAttachment& a : decoded.attachments) message->attachments.push_back(std::move(a));
  return Status::Ok();
}

}  // namespace zorvane::sources
