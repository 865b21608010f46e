// Message files read into items and written into new PSTs: the Outlook-written samples must
// read back through readpst as msgconvert reads the same files, and through pypff with the same
// subject and attachments; files built here cover what the samples lack (large sectors, named
// and multi-valued properties, 8-bit text in a declared code page, embedded messages) and
// damage inside a message file.
#include "sources/msg/msg_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pst/messaging/named_properties.h"
#include "pst/messaging/property_ids.h"
#include "pst/messaging/pst_check.h"
#include "pst/util/text.h"
#include "sources/msg/mapi_values.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/sources/msg/compound_builder.h"
#include "tests/support/readers.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::sources {
namespace {

using pst::MakeTag;
using pst::testing::HaveTool;
using zorvane::testing::HavePypff;
using Shell = pst::testing::CommandResult;
// Converts message files with ReadMsgFile, writes the items to new PSTs and compares the result
// with what went in. Sample files go through WriteAlone and are then read back by outside programs
// started through Command, where these are installed. Other tests build a message file from
// values: Object and NameMap make the storages, BuiltMessage joins them, and BuildCompoundFile
// lays them out. An item must be read with the same writer that later stores it, because its named
// properties carry IDs given by that writer.
Shell Command(const std::string& line) { return pst::testing::Run(line); }
using testing::Storage;
using testing::Stream;
using zorvane::testing::TestFolder;
namespace prop_id = pst::prop_id;
namespace prop_type = pst::prop_type;

// The message samples lie in a folder "msg" next to the main samples folder.
std::filesystem::path MsgSamples() {
  return std::filesystem::path(ZORVANE_SAMPLES_DIR).parent_path() / "msg";
}

// Gives names without the extension, sorted so that the tests run in a stable order. Without the
// folder the list is empty and no sample test is created.
std::vector<std::string> SampleNames() {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(MsgSamples())) return names;
  for (const auto& e : std::filesystem::directory_iterator(MsgSamples())) {
    if (e.path().extension() == ".msg") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes the item as the only message of a new PST's folder "Imported".
void WriteAlone(const std::string& pst_path, pst::PstWriter* writer, const ConvertedItem& item) {
  // The checks here end only this helper when they fail, so the calling test goes on. The writer
  // is closed before the strict check because that check reads the finished file.
  auto folder = writer->CreateFolder(writer->ipm_subtree(), "Imported");
  ASSERT_TRUE(folder.ok()) << folder.message();
  auto written = pst::WriteNewMessage(*writer, *folder, item.message);
  ASSERT_TRUE(written.ok()) << written.message();
  Status closed = writer->Close();
  ASSERT_TRUE(closed.ok()) << closed.message();
  const std::vector<std::string> problems = pst::CheckPst(pst_path, {.strict = true});
  EXPECT_TRUE(problems.empty()) << pst::testing::Joined(problems);
}

std::string TextOf(const pst::PropertyBag& bag, std::uint16_t id) {
  const pst::PropertyBag::Value* v = bag.Find(id);
  if (v == nullptr || v->type != prop_type::kString) return "<none>";
  return pst::Utf16LeToUtf8(v->data());
}

class MsgSampleTest : public ::testing::TestWithParam<std::string> {};

// The conversion and the strict check run on every machine, and the comparison with outside
// readers only where the tools exist. Both sides end as mail files: msgconvert turns the sample
// into one directly, while readpst exports one from the PST written here.
TEST_P(MsgSampleTest, ReadsBackAsIndependentReadersReadTheFile) {
  const std::string msg = (MsgSamples() / (GetParam() + ".msg")).string();
  TestFolder scratch;
  const std::string pst_path = scratch.File("out.pst");
  auto writer = pst::PstWriter::Create(pst_path, pst::testing::NamedStore("Converted"));
  ASSERT_TRUE(writer.ok()) << writer.message();
  auto item = ReadMsgFile(msg, **writer);
  ASSERT_TRUE(item.ok()) << item.message();
  EXPECT_EQ(item->damage, "");
  // A message without a submit time counts as unsent, which the comparison script is told through
  // a flag.
  const bool unsent = item->message.properties.Find(prop_id::kClientSubmitTime) == nullptr;
  WriteAlone(pst_path, writer->get(), *item);

  if (!HaveTool("msgconvert") || !HaveTool("readpst"))
    GTEST_SKIP() << "msgconvert or readpst missing";
  const std::string expected = scratch.File("expected.eml");
  auto converted = Command("msgconvert --outfile '" + expected + "' '" + msg + "'");
  ASSERT_EQ(converted.status, 0) << converted.output;
  const std::string out = scratch.File("readpst");
  std::filesystem::create_directories(out);
  auto exported = Command("readpst -q -e -o '" + out + "' '" + pst_path + "'");
  ASSERT_EQ(exported.status, 0) << exported.output;
  std::vector<std::string> emls;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) emls.push_back(e.path().string());
  }
  // The PST holds a single message, so a second file would mean that something was stored twice or
  // split.
  ASSERT_EQ(emls.size(), 1u) << "readpst wrote " << emls.size() << " files";
  // The flag text also supplies the opening quote of the first path, so both branches have to end
  // in one.
  auto compared =
      Command("/usr/bin/python3 '" ZORVANE_SOURCE_DIR "/tests/sources/msg/compare_mail.py' " +
              std::string(unsent ? "--unsent '" : "'") + expected + "' '" + emls[0] + "'");
  EXPECT_EQ(compared.status, 0) << compared.output;

  if (HavePypff()) {
    auto pypff = Command("/usr/bin/python3 '" ZORVANE_SOURCE_DIR
                         "/tests/sources/msg/pypff_matches_mail.py' '" +
                         pst_path + "' '" + expected + "'");
    EXPECT_EQ(pypff.status, 0) << pypff.output;
  }
}

// GoogleTest allows only letters, digits and underscores in test names, so hyphens in sample names
// are replaced.
INSTANTIATE_TEST_SUITE_P(Samples, MsgSampleTest, ::testing::ValuesIn(SampleNames()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });
// Without samples the suite has no instances, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MsgSampleTest);

// --- Message files built here ---------------------------------------------------------------

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
// Adds no terminator, which is how text values lie in their streams. Object accounts for the
// terminator in the size it records.
std::vector<std::uint8_t> Utf16(std::string_view utf8) {
  std::string s = pst::Utf8ToUtf16Le(utf8);
  return {s.begin(), s.end()};
}
// Little-endian bytes of v: Le(0x8554, 4) gives 54 85 00 00. n may be at most 8, since shifting a
// 64-bit value by 64 or more is undefined.
std::vector<std::uint8_t> Le(std::uint64_t v, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}
// Eight upper-case digits with leading zeros, as stream names need them; the ninth byte of the
// buffer is for the terminator.
std::string Hex8(std::uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// A property of a message file object: a fixed value held in its entry, or a value in a stream
// of its own (`elements` for a multi-valued string or binary).
struct Prop {
  // The property ID is in the upper 16 bits and the type in the lower: 0x37010102 is property
  // 0x3701 of type 0x0102.
  std::uint32_t tag;
  std::vector<std::uint8_t> value;
  // When this is filled, Object writes the elements and ignores `value`, unless the type is a
  // fixed one.
  std::vector<std::vector<std::uint8_t>> elements = {};
};

// The storage contents of one object: its property stream (after a header of `header` bytes)
// and its value streams, plus `more` (recipients, attachments, an embedded message).
std::vector<testing::Node> Object(std::size_t header, const std::vector<Prop>& props,
                                  std::vector<testing::Node> more = {}) {
  // The header stays all zero, so it tells the reader nothing about how many recipients or
  // attachments follow. Callers pass 32 for the top message, 24 for an embedded one and 8 for a
  // recipient or attachment.
  std::vector<std::uint8_t> stream(header, 0);
  std::vector<testing::Node> nodes;
  for (const Prop& p : props) {
    const std::uint16_t type = pst::TagType(p.tag);
    // Each property adds an entry of 16 bytes: the tag, the flags, and then 8 bytes holding either
    // the value or the size of its stream.
    auto entry = Le(p.tag, 4);
    auto flags = Le(6, 4);
    entry.insert(entry.end(), flags.begin(), flags.end());
    const std::string name = "__substg1.0_" + Hex8(p.tag);
    // A value fits in the entry only when its type has a known size of at most 8 bytes. Larger and
    // variable ones, for which the size is 0 or above 8, go to streams.
    const bool fixed =
        !pst::IsMultiValued(type) && pst::FixedSizeOf(type) != 0 && pst::FixedSizeOf(type) <= 8;
    if (fixed) {
      auto v = p.value;
      // Shorter values are padded with zeros, because an entry of another length would shift all
      // those after it.
      v.resize(8, 0);
      entry.insert(entry.end(), v.begin(), v.end());
    } else if (!p.elements.empty()) {
      // A multi-valued property has one stream of lengths plus one stream for each element,
      // numbered from 00000000. For "red" and "blue" the lengths are 6 and 8, held in 4 bytes
      // each, and the entry records 8, the size of the length stream.
      std::vector<std::uint8_t> lengths;
      // The mask drops the multi-valued bit, leaving the element type. Binary elements have length
      // records of 8 bytes, strings of 4.
      const bool binary = (type & 0x0FFF) == prop_type::kBinary;
      for (std::size_t i = 0; i < p.elements.size(); ++i) {
        auto l = Le(p.elements[i].size(), binary ? 8 : 4);
        lengths.insert(lengths.end(), l.begin(), l.end());
        nodes.push_back(Stream(name + "-" + Hex8(static_cast<std::uint32_t>(i)), p.elements[i]));
      }
      auto size = Le(lengths.size(), 8);
      entry.insert(entry.end(), size.begin(), size.end());
      nodes.push_back(Stream(name, lengths));
    } else {
      // For Unicode text the recorded size counts a two-byte terminator that the stream lacks:
      // "Built here" is 20 bytes in its stream and 22 in the entry. Other types record the plain
      // stream size.
      auto size = Le(p.value.size() + (type == prop_type::kString ? 2 : 0), 8);
      entry.insert(entry.end(), size.begin(), size.end());
      nodes.push_back(Stream(name, p.value));
    }
    stream.insert(stream.end(), entry.begin(), entry.end());
  }
  // The property stream goes first, but it can be added only now because the loop had to complete
  // it.
  nodes.insert(nodes.begin(), Stream("__properties_version1.0", stream));
  for (auto& m : more) nodes.push_back(std::move(m));
  return nodes;
}

// PSETID_Common's long ID 0x8554 and PS_PUBLIC_STRINGS' "Keywords", as the name map holds them.
testing::Node NameMap() {
  // Only this GUID needs to be in the stream, since the set of "Keywords" is one the format
  // numbers by itself.
  const pst::Guid common = pst::property_set::kCommon;
  std::vector<std::uint8_t> guids(common.bytes.begin(), common.bytes.end());
  std::vector<std::uint8_t> entries;
  auto add = [&](std::vector<std::uint8_t> v) {
    entries.insert(entries.end(), v.begin(), v.end());
  };
  // An entry has 8 bytes: a long ID or a string offset, then the GUID index shifted left with the
  // low bit marking a string name, then the property's number counted from 0x8000.
  add(Le(0x8554, 4));
  // Index 3 is the first GUID of the stream because 1 and 2 stand for built-in sets. The value is
  // 6, with the low bit clear for a long ID.
  add(Le(3 << 1, 2));  // the first GUID of the stream, a long ID
  add(Le(0, 2));       // property 0x8000
  add(Le(0, 4));       // offset of the name in the string stream
  // Index 2, the public strings set, with the low bit set for a string name, giving 5.
  add(Le((2 << 1) | 1, 2));
  add(Le(1, 2));  // property 0x8001
  auto name = Utf16("Keywords");
  // Each name is preceded by its length in bytes, here 16 for the eight characters of "Keywords".
  std::vector<std::uint8_t> strings = Le(name.size(), 4);
  strings.insert(strings.end(), name.begin(), name.end());
  return Storage("__nameid_version1.0",
                 {Stream("__substg1.0_00020102", guids), Stream("__substg1.0_00030102", entries),
                  Stream("__substg1.0_00040102", strings)});
}

// Not a real picture, just recognisable bytes. At 6000 it is above the 4096 limit, so it lies in
// regular sectors and not in the mini stream.
std::vector<std::uint8_t> Jpeg() {
  std::vector<std::uint8_t> data(6000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return data;
}

// One message covering the cases the tests look at: a plain file, an embedded message and an OLE
// package as attachments, a recipient with 8-bit text, named properties, and a property that must
// not be copied. The attach methods 1, 5 and 6 tell the three attachments apart, and only the
// second and third hold a storage.
testing::Node BuiltMessage() {
  const std::vector<std::uint8_t> cyrillic = {0xCF, 0xF0, 0xE8,
                                              0xE2, 0xE5, 0xF2};  // "Привет" in 1251
  // The embedded message declares no code page. Its class is plain ASCII text, so that makes no
  // difference to it.
  auto embedded = Storage(
      "__substg1.0_3701000D",
      Object(24, {{MakeTag(prop_id::kSubject, prop_type::kString), Utf16("Inner note")},
                  {MakeTag(prop_id::kMessageClass, prop_type::kString8), Bytes("IPM.Note")}}));
  auto attachment1 = Storage(
      "__attach_version1.0_#00000000",
      Object(8, {{MakeTag(prop_id::kAttachMethod, prop_type::kInteger32), Le(1, 4)},
                 {MakeTag(prop_id::kAttachLongFilename, prop_type::kString), Utf16("picture.jpg")},
                 {MakeTag(prop_id::kAttachDataBinary, prop_type::kBinary), Jpeg()}}));
  auto attachment2 =
      Storage("__attach_version1.0_#00000001",
              Object(8,
                     {{MakeTag(prop_id::kAttachMethod, prop_type::kInteger32), Le(5, 4)},
                      {MakeTag(prop_id::kDisplayName, prop_type::kString), Utf16("Inner note")}},
                     {embedded}));
  // A file packaged as an OLE object.
  const std::vector<std::uint8_t> native = testing::PackagedNative("notes.txt", "packaged");
  auto attachment3 =
      Storage("__attach_version1.0_#00000002",
              Object(8, {{MakeTag(prop_id::kAttachMethod, prop_type::kInteger32), Le(6, 4)}},
                     {Storage("__substg1.0_3701000D", {Stream("\x01Ole10Native", native)})}));
  // The name is in code page 1251, which only the top message declares, so reading it correctly
  // shows that the declaration reaches the recipients.
  auto recipient = Storage(
      "__recip_version1.0_#00000000",
      Object(8, {{MakeTag(prop_id::kRecipientType, prop_type::kInteger32), Le(2, 4)},
                 {MakeTag(prop_id::kDisplayName, prop_type::kString8), cyrillic},
                 {MakeTag(prop_id::kEmailAddress, prop_type::kString), Utf16("a@example.org")},
                 {MakeTag(prop_id::kAddressType, prop_type::kString), Utf16("SMTP")}}));
  // Property 0x3FFD declares 1251 for the 8-bit text. 0x8000 and 0x8001 have entries in the name
  // map, and 0x8002 is left out of it on purpose, so that the reader has something to report.
  return Storage(
      "", Object(32,
                 {{MakeTag(prop_id::kSubject, prop_type::kString), Utf16("Built here")},
                  {MakeTag(0x3FFD, prop_type::kInteger32), Le(1251, 4)},
                  {MakeTag(prop_id::kBody, prop_type::kString8), cyrillic},
                  {MakeTag(0x0FFF, prop_type::kBinary), Bytes("old entry id")},
                  {MakeTag(prop_id::kImportance, prop_type::kInteger32), Le(2, 4)},
                  {MakeTag(0x8000, prop_type::kString), Utf16("Version 16")},
                  {MakeTag(0x8001, prop_type::kMultipleString), {}, {Utf16("red"), Utf16("blue")}},
                  {MakeTag(0x8002, prop_type::kInteger32), Le(7, 4)}},  // not in the map
                 {NameMap(), recipient, attachment1, attachment2, attachment3}));
}

TEST(MsgFile, BuiltFileReadsPropertyForProperty) {
  // Both sector sizes must give the same item, so every check is repeated for each.
  for (std::uint32_t sector_size : {512u, 4096u}) {
    SCOPED_TRACE(sector_size);
    TestFolder scratch;
    const std::string pst_path = scratch.File("out.pst");
    auto writer = pst::PstWriter::Create(pst_path, pst::testing::NamedStore("Built"));
    ASSERT_TRUE(writer.ok()) << writer.message();
    zorvane::testing::ScratchFile msg(
        testing::BuildCompoundFile(BuiltMessage(), sector_size).bytes);
    auto item = ReadMsgFile(msg.path(), **writer);
    ASSERT_TRUE(item.ok()) << item.message();
    // The one named property missing from the map is said, and only that.
    EXPECT_NE(item->damage.find("1 named properties"), std::string::npos) << item->damage;
    // The class and flags checked below are not in the built message, so they show which values
    // the reader adds by itself.
    const pst::PropertyBag& p = item->message.properties;
    EXPECT_EQ(TextOf(p, prop_id::kSubject), "Built here");
    EXPECT_EQ(TextOf(p, prop_id::kBody), "Привет");  // decoded in its declared code page
    EXPECT_EQ(p.Find(0x0FFF), nullptr);              // names the object in its old store
    EXPECT_EQ(p.GetInt32(prop_id::kImportance), 2);
    EXPECT_EQ(TextOf(p, prop_id::kMessageClass), "IPM.Note");  // what a store needs
    EXPECT_EQ(p.GetInt32(prop_id::kMessageFlags), 1);
    EXPECT_EQ(TextOf(p, 0x0E03), "Привет");  // the Cc display list, from the recipients

    // Named properties under the IDs the target gave their names.
    auto version =
        (*writer)->RegisterName(pst::PropertyName::Numbered(pst::property_set::kCommon, 0x8554));
    // Registering a name the reader has already registered must give back the same ID, which is
    // how the test finds where the values were put.
    auto keywords = (*writer)->RegisterName(
        pst::PropertyName::Named(pst::property_set::kPublicStrings, "Keywords"));
    ASSERT_TRUE(version.ok() && keywords.ok());
    EXPECT_EQ(TextOf(p, *version), "Version 16");
    const pst::PropertyBag::Value* k = p.Find(*keywords);
    ASSERT_NE(k, nullptr);
    // The stored value is one block holding all the elements, so it is split again before they can
    // be compared.
    auto elements = pst::MultiValueElements(k->type, k->data());
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 2u);
    EXPECT_EQ(pst::Utf16LeToUtf8((*elements)[1]), "blue");

    ASSERT_EQ(item->message.recipients.size(), 1u);
    EXPECT_EQ(TextOf(item->message.recipients[0], prop_id::kDisplayName), "Привет");
    ASSERT_EQ(item->message.attachments.size(), 3u);
    const pst::PropertyBag::Value* data =
        item->message.attachments[0].properties.Find(prop_id::kAttachDataBinary);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(data->data().begin(), data->data().end()), Jpeg());
    ASSERT_TRUE(item->message.attachments[1].embedded);
    EXPECT_EQ(TextOf(item->message.attachments[1].embedded->properties, prop_id::kSubject),
              "Inner note");
    const pst::PropertyBag& ole = item->message.attachments[2].properties;  // the file it packs
    // The file says method 6, an OLE object, but the item must say 1, a plain file. The data must
    // be the eight bytes of the packed file without the package's own header.
    EXPECT_EQ(ole.GetInt32(prop_id::kAttachMethod), 1);
    ASSERT_NE(ole.Find(prop_id::kAttachDataBinary), nullptr);
    EXPECT_EQ(std::string(ole.Find(prop_id::kAttachDataBinary)->data().begin(),
                          ole.Find(prop_id::kAttachDataBinary)->data().end()),
              "packaged");

    WriteAlone(pst_path, writer->get(), *item);
    if (HavePypff()) {
      // Walks all folders and prints the subject and attachment count of each message found. An
      // exact match with one line also shows that the embedded message was not stored as a message
      // of its own in a folder.
      auto listed = Command(
          "/usr/bin/python3 -c \"import pypff,sys\nf=pypff.file();f.open(sys.argv[1])\n"
          "def walk(d):\n"
          " for i in range(d.number_of_sub_messages):\n"
          "  m=d.get_sub_message(i);print(m.subject,m.number_of_attachments)\n"
          " for i in range(d.number_of_sub_folders): walk(d.get_sub_folder(i))\n"
          "walk(f.get_root_folder())\" '" +
          pst_path + "'");
      EXPECT_EQ(listed.output, "Built here 3\n");
    }
  }
}

// Calls SetEightBitText directly with one value per case. Text that can be decoded must be stored
// as Unicode, and anything else must keep both its bytes and its 8-bit type, so nothing is lost or
// replaced.
TEST(EightBitText, DeclaredCodePagesAreDecodedAndUnknownOnesKeptAsTheyAre) {
  struct Case {
    std::uint32_t codepage;
    std::string bytes;
    std::uint16_t type;  // what the store gets
    std::string text;    // as UTF-8, or the bytes kept
  };
  // The byte E9 shows the difference: it is "é" in Windows-1252, but on its own it is not valid
  // UTF-8, so under 65001 it is kept unchanged.
  const Case cases[] = {
      {0, "caf\xE9", prop_type::kString, "café"},  // none declared: Windows-1252
      {1252, "\x80 5", prop_type::kString, "€ 5"},
      {1251, "\xCF\xF0\xE8", prop_type::kString, "При"},
      {932, "\x82\xA0", prop_type::kString, "あ"},
      {65001, "caf\xC3\xA9", prop_type::kString, "café"},
      {65001, "caf\xE9", prop_type::kString8, "caf\xE9"},  // not valid in it: kept
      {99999, "caf\xE9", prop_type::kString8, "caf\xE9"},  // unknown here: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codepage);
    pst::PropertyBag bag;
    SetEightBitText(bag, prop_id::kSubject, prop_type::kString8, Bytes(c.bytes), c.codepage);
    const pst::PropertyBag::Value* v = bag.Find(prop_id::kSubject);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
    // Text compares as UTF-8 only when the Unicode type is expected. Kept bytes are compared raw,
    // since they may not be valid text.
    EXPECT_EQ(c.type == prop_type::kString ? pst::Utf16LeToUtf8(v->data())
                                           : std::string(v->data().begin(), v->data().end()),
              c.text);
  }
}

// Damage to one attachment must not cost the rest of the message. The item is still returned, with
// a damage text saying where the loss is.
TEST(MsgFile, DamageInsideGivesWhatCouldBeRead) {
  testing::BuiltFile built = testing::BuildCompoundFile(BuiltMessage());
  // The picture's data stream now starts past the end of the file.
  pst::StoreU32(&built.bytes[built.entry_offsets["__substg1.0_37010102"] + 116], 0x00FFFFFF);
  zorvane::testing::ScratchFile msg(built.bytes);
  TestFolder scratch;
  auto writer = pst::PstWriter::Create(scratch.File("out.pst"), pst::testing::NamedStore("D"));
  ASSERT_TRUE(writer.ok());
  auto item = ReadMsgFile(msg.path(), **writer);
  ASSERT_TRUE(item.ok()) << item.message();
  // The damage text counts attachments from 1, so this is attachments[0] below.
  EXPECT_NE(item->damage.find("attachment 1"), std::string::npos) << item->damage;
  EXPECT_EQ(TextOf(item->message.properties, prop_id::kSubject), "Built here");
  ASSERT_EQ(item->message.attachments.size(), 3u);
  // The damaged attachment stays in the list without its data, which keeps the count and order of
  // the others.
  EXPECT_EQ(item->message.attachments[0].properties.Find(prop_id::kAttachDataBinary), nullptr);
  EXPECT_TRUE(item->message.attachments[1].embedded);
}

TEST(MsgFile, FilesThatAreNotMessagesFailNamingTheFile) {
  // Three ways of not being a message: plain text without the compound signature, a sound compound
  // file holding some other document, and a file of no bytes at all.
  const std::vector<std::vector<std::uint8_t>> files = {
      Bytes("From: someone\r\n\r\nnot a message file\r\n"),
      testing::BuildCompoundFile(Storage("", {Stream("WordDocument", Bytes("text"))})).bytes,
      {},
  };
  for (const auto& bytes : files) {
    zorvane::testing::ScratchFile file(bytes);
    TestFolder scratch;
    auto writer = pst::PstWriter::Create(scratch.File("out.pst"), pst::testing::NamedStore("N"));
    ASSERT_TRUE(writer.ok());
    auto item = ReadMsgFile(file.path(), **writer);
    ASSERT_FALSE(item.ok());
    EXPECT_NE(item.message().find(file.path()), std::string::npos) << item.message();
  }
  // A path that does not exist must fail in the same way, with the path in the message, and not be
  // taken for an empty file.
  TestFolder scratch;
  auto writer = pst::PstWriter::Create(scratch.File("out.pst"), pst::testing::NamedStore("N"));
  ASSERT_TRUE(writer.ok());
  auto missing = ReadMsgFile("/nonexistent/file.msg", **writer);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("/nonexistent/file.msg"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::sources
