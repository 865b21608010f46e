// TNEF streams decoded into the message that carried them: a stream built here (legacy
// attributes, MAPI properties with named and multi-valued ones, a recipient table, a file
// attachment and an attached message in a nested stream) sets what it says and reads back from
// the PST it is written to; damaged and cut streams fail and leave the message as it was.
#include "sources/msg/tnef.h"

#include <gtest/gtest.h>

#include <functional>

#include "pst/messaging/named_properties.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/pst_check.h"
#include "pst/util/text.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/sources/msg/compound_builder.h"
#include "tests/support/readers.h"
#include "tests/support/scratch.h"

namespace zorvane::sources {
namespace {

namespace prop_id = pst::prop_id;
namespace prop_type = pst::prop_type;
using Bytes = std::vector<std::uint8_t>;

// Writes the low n bytes of v, lowest byte first, so Append(out, 0x8554, 4) adds 54 85 00 00. The
// shift is defined for n up to 8.
void Append(Bytes& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Pass false where the length field alone ends the data, as for bodies, HTML and file contents.
// Otherwise one zero byte is added and counted in the length.
Bytes Text(std::string_view s, bool terminated = true) {
  Bytes out(s.begin(), s.end());
  if (terminated) out.push_back(0);
  return out;
}
// The two zero bytes are the UTF-16 terminator and count towards the length, so "16.0" takes 10
// bytes.
Bytes Unicode(std::string_view utf8) {
  std::string s = pst::Utf8ToUtf16Le(utf8);
  Bytes out(s.begin(), s.end());
  out.push_back(0);
  out.push_back(0);
  return out;
}
// Rounds the whole buffer up to a multiple of four, not the last value alone. That comes to the
// same thing as long as everything appended earlier ends on a four-byte boundary.
void Pad(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

// A list of MAPI properties as the stream encodes them.
class Props {
 public:
  // Values narrower than four bytes still take four in the stream, so a Boolean is written as 01
  // 00 00 00. Types whose size is 8 take eight.
  Props& Fixed(std::uint16_t type, std::uint16_t id, std::uint64_t value) {
    Tag(type, id);
    Append(bytes_, value, pst::FixedSizeOf(type) == 8 ? 8 : 4);
    return *this;
  }
  // After the tag come the number of values and then each value's length, bytes and padding. A
  // single-valued type carries a count of 1 as well. The length leaves the padding out: the nine
  // bytes of "<p>Hi</p>" are written with length 9 and fill 12.
  Props& Variable(std::uint16_t type, std::uint16_t id, const std::vector<Bytes>& values,
                  const pst::PropertyName* name = nullptr) {
    Tag(type, id, name);
    Append(bytes_, values.size(), 4);
    for (const Bytes& v : values) {
      Append(bytes_, v.size(), 4);
      Append(bytes_, v);
      Pad(bytes_);
    }
    return *this;
  }
  // Adds hand-made bytes that the other methods cannot produce. `counted` is how many properties
  // they add to the list's count; pass 0 when the bytes continue a property begun by an earlier
  // call.
  Props& Raw(const Bytes& raw, std::uint32_t counted = 1) {
    count_ += counted;
    Append(bytes_, raw);
    return *this;
  }
  // Puts the count in front of the properties gathered so far. A caller may give another count to
  // make the list lie about its length. The object is unchanged, so Done can be called again.
  Bytes Done(std::optional<std::uint32_t> count = std::nullopt) const {
    Bytes out;
    Append(out, count.value_or(count_), 4);
    Append(out, bytes_);
    return out;
  }

 private:
  // Writes the type, the id and, if there is one, the name, which sits between the id and the
  // value. A name is the 16-byte GUID, a four-byte kind and then either a number or a counted
  // UTF-16 string. "Keywords" with its terminator is 18 bytes, padded to 20.
  void Tag(std::uint16_t type, std::uint16_t id, const pst::PropertyName* name = nullptr) {
    ++count_;
    Append(bytes_, type, 2);
    Append(bytes_, id, 2);
    if (name == nullptr) return;
    Append(bytes_, Bytes(name->guid.bytes.begin(), name->guid.bytes.end()));
    Append(bytes_, name->is_string ? 1 : 0, 4);
    if (!name->is_string) {
      Append(bytes_, name->number, 4);
    } else {
      Bytes text = Unicode(name->name);
      Append(bytes_, text.size(), 4);
      Append(bytes_, text);
      Pad(bytes_);
    }
  }
  std::uint32_t count_ = 0;
  Bytes bytes_;
};

// Builds a stream as a six-byte header followed by attributes in the order of the Attr calls. The
// first attribute therefore starts at offset 6, which the damage cases below rely on when they
// patch single bytes.
class Tnef {
 public:
  Tnef() {
    Append(bytes_, 0x223E9F78, 4);
    Append(bytes_, 0x0001, 2);
  }
  // An attribute is its level (1 byte), id (4), data length (4), data and checksum (2), so its
  // data begins nine bytes after its level.
  Tnef& Attr(std::uint8_t level, std::uint32_t id, const Bytes& data) {
    bytes_.push_back(level);
    Append(bytes_, id, 4);
    Append(bytes_, data.size(), 4);
    Append(bytes_, data);
    // The checksum is the sum of the data bytes modulo 65536; level, id and length are not part of
    // it. The data 0, 0, 1, 0 gives 1, stored as 01 00.
    std::uint32_t sum = 0;
    for (std::uint8_t b : data) sum += b;
    Append(bytes_, sum & 0xFFFF, 2);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// One name is a number and the other a string, so the fixture goes through both branches of
// Props::Tag.
const pst::PropertyName kVersionName =
    pst::PropertyName::Numbered(pst::property_set::kCommon, 0x8554);
const pst::PropertyName kKeywordsName =
    pst::PropertyName::Named(pst::property_set::kPublicStrings, "Keywords");

// Seven 16-bit fields, 14 bytes in all; the last one is left at zero.
Bytes Date(int y, int mo, int d, int h, int mi, int s) {
  Bytes out;
  for (int v : {y, mo, d, h, mi, s, 0}) Append(out, static_cast<std::uint64_t>(v), 2);
  return out;
}

Bytes InnerStream(bool damaged = false) {
  Tnef t;
  t.Attr(1, 0x00018004, Text("Inner subject")).Attr(1, 0x0002800C, Text("Inner body", false));
  Bytes out = t.bytes();
  // Breaks the nested stream's signature before the outer stream is built. The outer checksum is
  // then taken over the damaged bytes and still matches, so the failure can only come from
  // decoding the attached message.
  if (damaged) out[0] ^= 0xFF;
  return out;
}

Bytes EmbeddedObject(bool damaged = false) {
  // An attached object's value starts with a 16-byte interface id that tells what follows; here it
  // is a complete TNEF stream.
  const pst::Guid iid = pst::MakeGuid(0x00020307, 0, 0, pst::property_set::kOutlookTail);
  Bytes value(iid.bytes.begin(), iid.bytes.end());
  Append(value, InnerStream(damaged));
  return value;
}

// The stream most tests start from; `mapi_props` replaces the message's property list.
Bytes Fixture(std::optional<Bytes> mapi_props = std::nullopt, bool damaged_inner = false) {
  // The ids 0x8000 and 0x8001 of the named properties hold only within this stream. The reader has
  // to go by the names, which is why the test looks the values up through RegisterName.
  Props message;
  message.Fixed(prop_type::kInteger32, prop_id::kImportance, 2)
      .Variable(prop_type::kBinary, prop_id::kBodyHtml, {Text("<p>Hi</p>", false)})
      .Variable(prop_type::kBinary, 0x0FFF, {Text("old entry id", false)})
      .Variable(prop_type::kString, 0x8000, {Unicode("16.0")}, &kVersionName)
      .Variable(prop_type::kMultipleString, 0x8001, {Unicode("red"), Unicode("blue")},
                &kKeywordsName)
      .Fixed(prop_type::kBoolean, 0x0023, 1);
  Props recipient;
  recipient.Fixed(prop_type::kInteger32, prop_id::kRecipientType, 1)
      .Variable(prop_type::kString, prop_id::kDisplayName, {Unicode("Ann Example")})
      .Variable(prop_type::kString8, prop_id::kEmailAddress, {Text("ann@example.org")});
  // The recipient table is a row count followed by one property list for each row.
  Bytes table;
  Append(table, 1, 4);
  Append(table, recipient.Done());
  Props file;
  // The file's property list has no attach method, so the method the test finds on it comes from
  // the decoder.
  file.Variable(prop_type::kString, prop_id::kAttachLongFilename, {Unicode("report.txt")})
      .Variable(prop_type::kString8, prop_id::kAttachMimeTag, {Text("text/plain")});
  Props embedded;
  embedded.Fixed(prop_type::kInteger32, prop_id::kAttachMethod, 5)
      .Variable(prop_type::kString, prop_id::kDisplayName, {Unicode("Inner")})
      .Variable(prop_type::kObject, prop_id::kAttachDataBinary, {EmbeddedObject(damaged_inner)});
  const Bytes render = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  Tnef t;
  // Level 1 attributes describe the message and level 2 its attachments. Each 0x00069002 attribute
  // opens a new attachment, and the level 2 attributes after it belong to that one, so their order
  // matters. Attr computes the checksum over whatever property list was passed in, so a malformed
  // `mapi_props` gets past the checksum and has to be caught when the properties are parsed.
  t.Attr(1, 0x00089006, {0, 0, 1, 0})
      .Attr(1, 0x00069007, {0xE4, 0x04, 0, 0, 0, 0, 0, 0})
      .Attr(1, 0x00078008, Text("IPM.Microsoft Mail.Note"))
      .Attr(1, 0x00018004, Text("Quarterly figures"))
      .Attr(1, 0x00038005, Date(2024, 2, 17, 11, 25, 35))
      .Attr(1, 0x0002800C, Text("Body text", false))
      .Attr(1, 0x00069003, mapi_props.value_or(message.Done()))
      .Attr(1, 0x00069004, table)
      .Attr(2, 0x00069002, render)
      .Attr(2, 0x00018010, Text("REPORT~1.TXT"))
      .Attr(2, 0x0006800F, Text("hello attachment", false))
      .Attr(2, 0x00069005, file.Done())
      .Attr(2, 0x00069002, render)
      .Attr(2, 0x00069005, embedded.Done());
  return t.bytes();
}

// A missing property or one of another type gives a marker text instead of failing here, so the
// caller's comparison shows what was wrong. Eight-bit strings and binary values come back byte for
// byte, and a terminator left in the data would make the comparison fail.
std::string TextOf(const pst::PropertyBag& bag, std::uint16_t id) {
  const pst::PropertyBag::Value* v = bag.Find(id);
  if (v == nullptr) return "<none>";
  if (v->type == prop_type::kString) return pst::Utf16LeToUtf8(v->data());
  if (v->type == prop_type::kString8 || v->type == prop_type::kBinary) {
    return std::string(v->data().begin(), v->data().end());
  }
  return "<type " + std::to_string(v->type) + ">";
}

// Everything a message holds, for telling whether it changed.
std::string Describe(const pst::NewMessage& m) {
  // Type and raw bytes are both written out, so a value that changes only its type shows up as
  // well.
  auto bag = [](const pst::PropertyBag& b) {
    std::string out;
    for (const auto& [id, v] : b.values()) {
      out +=
          pst::HexNumber(id) + "/" + std::to_string(v.type) + "=" + pst::HexString(v.data()) + " ";
    }
    return out + "\n";
  };
  std::string out = bag(m.properties);
  for (const auto& r : m.recipients) out += "recipient " + bag(r);
  for (const auto& a : m.attachments) {
    out += "attachment " + bag(a.properties);
    // Goes down into attached messages, so a change at any depth alters the text.
    if (a.embedded) out += "embedded {" + Describe(*a.embedded) + "}";
  }
  return out;
}

// Has a subject and a class for the stream to replace, and one attachment that must stay first.
// The stream's own attachments therefore start at index 1.
pst::NewMessage Carrier() {
  pst::NewMessage m;
  m.properties.SetString(prop_id::kSubject, "Original");
  m.properties.SetString(prop_id::kMessageClass, "IPM.Note");
  m.attachments.emplace_back();
  m.attachments.back().properties.SetString(prop_id::kAttachLongFilename, "winmail.dat");
  return m;
}

// Decoding needs an open store to register named properties in, so each test gets a new one.
// `scratch_` is declared before `writer_` so that the writer is destroyed while its folder still
// exists.
class TnefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = pst::PstWriter::Create(scratch_.File("out.pst"), pst::testing::NamedStore("TNEF"));
    ASSERT_TRUE(w.ok()) << w.message();
    writer_ = std::move(*w);
  }
  zorvane::testing::TestFolder scratch_;
  std::unique_ptr<pst::PstWriter> writer_;
};

TEST_F(TnefTest, StreamSetsItsPropertiesAndAppendsItsAttachments) {
  pst::NewMessage m = Carrier();
  Status s = DecodeTnef(Fixture(), *writer_, &m);
  ASSERT_TRUE(s.ok()) << s.message();
  const pst::PropertyBag& p = m.properties;
  EXPECT_EQ(TextOf(p, prop_id::kSubject), "Quarterly figures");  // replaced
  EXPECT_EQ(TextOf(p, prop_id::kMessageClass), "IPM.Note");      // the old class name mapped
  EXPECT_EQ(TextOf(p, prop_id::kBody), "Body text");
  EXPECT_EQ(TextOf(p, prop_id::kBodyHtml), "<p>Hi</p>");
  EXPECT_EQ(p.GetInt32(prop_id::kImportance), 2);
  EXPECT_EQ(p.Find(0x0FFF), nullptr);  // names the message in its old store
  const pst::PropertyBag::Value* sent = p.Find(prop_id::kClientSubmitTime);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(pst::StoredInt64(sent->type, sent->data()), 133526427350000000);  // 2024-02-17 11:25:35
  ASSERT_NE(p.Find(0x0023), nullptr);
  EXPECT_EQ(p.Find(0x0023)->data().size(), 1u);  // a Boolean as the store keeps it

  // Registering the same names again must give the ids the decoder stored the values under.
  auto version = writer_->RegisterName(kVersionName);
  auto keywords = writer_->RegisterName(kKeywordsName);
  ASSERT_TRUE(version.ok() && keywords.ok());
  EXPECT_EQ(TextOf(p, *version), "16.0");
  const pst::PropertyBag::Value* k = p.Find(*keywords);
  ASSERT_NE(k, nullptr);
  auto elements = pst::MultiValueElements(k->type, k->data());
  ASSERT_TRUE(elements && elements->size() == 2);
  EXPECT_EQ(pst::Utf16LeToUtf8((*elements)[0]), "red");

  ASSERT_EQ(m.recipients.size(), 1u);
  EXPECT_EQ(TextOf(m.recipients[0], prop_id::kEmailAddress), "ann@example.org");
  ASSERT_EQ(m.attachments.size(), 3u);  // the carrier's own, then the stream's two
  const pst::PropertyBag& file = m.attachments[1].properties;
  // The attachment is put together from three sources: the long name from its property list, the
  // short name and the contents from attributes of their own.
  EXPECT_EQ(TextOf(file, prop_id::kAttachLongFilename), "report.txt");
  EXPECT_EQ(TextOf(file, prop_id::kAttachFilename), "REPORT~1.TXT");
  EXPECT_EQ(TextOf(file, prop_id::kAttachDataBinary), "hello attachment");
  EXPECT_EQ(file.GetInt32(prop_id::kAttachMethod), 1);
  ASSERT_TRUE(m.attachments[2].embedded);
  EXPECT_EQ(m.attachments[2].properties.GetInt32(prop_id::kAttachMethod), 5);
  EXPECT_EQ(TextOf(m.attachments[2].embedded->properties, prop_id::kSubject), "Inner subject");

  // The decoded message is a sound item of a store, which an independent reader sees whole.
  auto folder = writer_->CreateFolder(writer_->ipm_subtree(), "Inbox");
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(pst::WriteNewMessage(*writer_, *folder, m).ok());
  // The store must be closed before the checker and pypff open the file from disk.
  ASSERT_TRUE(writer_->Close().ok());
  const std::string path = scratch_.File("out.pst");
  const auto problems = pst::CheckPst(path, {.strict = true});
  EXPECT_TRUE(problems.empty()) << pst::testing::Joined(problems);
  if (zorvane::testing::HavePypff()) {
    // Attachment index 1 is the packed text file, as index 0 is the carrier's own. The script
    // stands in double quotes on the shell's command line, so it must contain no double quotes
    // itself.
    auto listed = pst::testing::Run(
        "/usr/bin/python3 -c \"import pypff,sys\nf=pypff.file();f.open(sys.argv[1])\n"
        "def walk(d):\n"
        " for i in range(d.number_of_sub_messages):\n"
        "  m=d.get_sub_message(i);a=m.get_attachment(1)\n"
        "  print(m.subject,m.number_of_attachments,a.read_buffer(a.size).decode())\n"
        " for i in range(d.number_of_sub_folders): walk(d.get_sub_folder(i))\n"
        "walk(f.get_root_folder())\" '" +
        path + "'");
    EXPECT_EQ(listed.output, "Quarterly figures 3 hello attachment\n");
  }
}

TEST_F(TnefTest, OleObjectGivesTheFileItPacks) {
  const pst::Guid iid = pst::MakeGuid(0x0000000B, 0, 0, pst::property_set::kOutlookTail);
  Bytes object(iid.bytes.begin(), iid.bytes.end());
  // The interface id is followed by a compound file whose Ole10Native stream wraps "packed" under
  // the name a.txt.
  Append(object,
         testing::BuildCompoundFile(
             testing::Storage("", {testing::Stream("\x01Ole10Native",
                                                   testing::PackagedNative("a.txt", "packed"))}))
             .bytes);
  Props props;
  props.Fixed(prop_type::kInteger32, prop_id::kAttachMethod, 6)
      .Variable(prop_type::kObject, prop_id::kAttachDataBinary, {object});
  Tnef t;
  t.Attr(2, 0x00069002, Bytes(14, 0)).Attr(2, 0x00069005, props.Done());
  pst::NewMessage m;
  Status s = DecodeTnef(t.bytes(), *writer_, &m);
  ASSERT_TRUE(s.ok()) << s.message();
  // The message started out empty, so the single attachment is the stream's. It must end up as a
  // plain file, with method 6 turned into 1 and the wrapping gone from its data.
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(TextOf(m.attachments[0].properties, prop_id::kAttachDataBinary), "packed");
  EXPECT_EQ(m.attachments[0].properties.GetInt32(prop_id::kAttachMethod), 1);
}

TEST_F(TnefTest, DamagedStreamsFailAndLeaveTheMessageAsItWas) {
  // Each case damages a fresh copy of the good stream, so the faults do not add up.
  auto patched = [](std::function<void(Bytes&)> f) {
    Bytes b = Fixture();
    f(b);
    return b;
  };
  Props bad_count;
  bad_count.Fixed(prop_type::kInteger32, prop_id::kImportance, 2);
  Props long_string;
  // One string of type 0x001F claims 65535 bytes where only two follow.
  long_string.Raw({0x1F, 0x00, 0x37, 0x00, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'a', 0});
  Props odd_kind;
  // The property is made in three pieces, and only the first is counted. Its name has kind 7,
  // while Tag writes 0 or 1.
  odd_kind.Raw({0x03, 0x00, 0x00, 0x80});
  odd_kind
      .Raw(Bytes(pst::property_set::kCommon.bytes.begin(), pst::property_set::kCommon.bytes.end()),
           0)
      .Raw({7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, 0);
  Props two_values;
  // Type 0x0102 is the single-valued binary type, yet the count is 2 and two well-formed values
  // follow, so only the count is wrong.
  two_values.Raw(
      {0x02, 0x01, 0x37, 0x00, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 1, 0, 0, 0, 'b', 0, 0, 0});
  Props unknown_type;
  unknown_type.Raw({0x99, 0x00, 0x37, 0x00, 0, 0, 0, 0});
  const std::pair<const char*, Bytes> cases[] = {
      {"wrong signature", patched([](Bytes& b) { b[0] ^= 1; })},
      {"signature only", patched([](Bytes& b) { b.resize(4); })},
      {"checksum fails", patched([](Bytes& b) { b[6 + 9] ^= 1; })},  // first attribute's data
      {"length past the end", patched([](Bytes& b) {
         // Sets the lowest and highest bytes of the first attribute's length, turning 4 into
         // 0x7F0000FF.
         b[6 + 5] = 0xFF;
         b[6 + 8] = 0x7F;
       })},
      {"unknown level", patched([](Bytes& b) { b[6] = 3; })},
      {"property count past the data", Fixture(bad_count.Done(1000))},
      {"string longer than the data", Fixture(long_string.Done())},
      {"property name of unknown kind", Fixture(odd_kind.Done())},
      {"single value counted twice", Fixture(two_values.Done())},
      {"unknown property type", Fixture(unknown_type.Done())},
      {"attached message's stream damaged", Fixture(std::nullopt, true)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    pst::NewMessage m = Carrier();
    // The text is taken before decoding and compared afterwards, so even a partial change left by
    // a failed decode is caught.
    const std::string before = Describe(m);
    Status s = DecodeTnef(bytes, *writer_, &m);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(Describe(m), before);
  }
  // Cut anywhere, a stream either fails and changes nothing, or ends at an attribute's end and
  // gives what it holds.
  const Bytes whole = Fixture();
  int failed = 0;
  // Covers each length from zero to one byte short of the whole stream.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    pst::NewMessage m = Carrier();
    const std::string before = Describe(m);
    if (!DecodeTnef(std::span(whole.data(), n), *writer_, &m).ok()) {
      ++failed;
      ASSERT_EQ(Describe(m), before) << "cut at " << n;
    }
  }
  // At most 14 cuts can succeed: right after the header and at the end of each of the first 13
  // attributes. The limit leaves a little room, yet fails if cuts inside attributes begin to be
  // accepted.
  EXPECT_GT(failed, static_cast<int>(whole.size()) - 20);
}

}  // namespace
}  // namespace zorvane::sources
