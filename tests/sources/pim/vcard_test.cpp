// vCard files: the parser on the shapes real files take, and whole files converted into a PST
// and read back by readpst (compared with the source by python3-vobject), pypff and our reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "pst/messaging/named_properties.h"
#include "sources/pim/vcard_parser.h"
#include "tests/pst/messaging/writer/writer_fixture.h"
#include "tests/sources/pim/pim_store.h"
#include "tests/sources/pim/read_back.h"
#include "tests/support/readers.h"
#include "tests/support/scratch.h"

namespace zorvane::sources {
namespace {

using pim::ParseVcards;
using pim::Vcard;
using pim::VcardProperty;
using zorvane::testing::TestFolder;

// Tests vCard reading at two levels. Short texts go straight to ParseVcards, where values, types,
// raw text and reported problems are checked. The VcardFiles fixture converts five sample files
// into a new PST before each of its tests, and the tests then look at that PST through the
// project's own check command, readpst, pypff and ForEachItem. The tests that need readpst or
// pypff skip themselves when the tool is missing.
const std::string kData = std::string(ZORVANE_SOURCE_DIR) + "/tests/sources/pim/data/";

// Gives the first property of that name, compared exactly, or null. The pointer goes into `card`,
// which must outlive it.
const VcardProperty* Find(const Vcard& card, const std::string& name) {
  for (const VcardProperty& p : card.properties) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

struct ParseCase {
  const char* what;
  std::string input;
  const char* property;  // whose value is checked
  std::string value;     // as the parser gives it (escapes still in place)
  bool problem;          // whether the card reports one
};

TEST(VcardParser, DecodesTheFormsOfEachVersion) {
  // Unfolding drops the line break and one whitespace character: "one", two spaces and "two", then
  // a tab and "three" give "one twothree". Bytes that contradict a declared charset become U+FFFD
  // and count as a problem, while the same 0xE9 byte with no charset declared is read as é without
  // complaint.
  const ParseCase cases[] = {
      {"folded line (3.0)",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:one\r\n  two\r\n\tthree\r\nEND:VCARD\r\n", "NOTE",
       "one twothree", false},
      {"quoted-printable soft break and declared Latin-1 (2.1)",
       "BEGIN:VCARD\nVERSION:2.1\nNOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Z=FCr=\nich=0D="
       "0Aend\nEND:VCARD\n",
       "NOTE", "Zürich\r\nend", false},
      {"bare 2.1 encoding parameter",
       "BEGIN:VCARD\nVERSION:2.1\nNOTE;QUOTED-PRINTABLE:a=3Db\nEND:VCARD\n", "NOTE", "a=b", false},
      {"declared charset the bytes do not fit",
       "BEGIN:VCARD\nVERSION:2.1\nNOTE;CHARSET=UTF-8:caf\xE9\nEND:VCARD\n", "NOTE",
       "caf\xEF\xBF\xBD", true},
      {"undeclared 8-bit text of an old writer",
       "BEGIN:VCARD\nVERSION:2.1\nNOTE:caf\xE9\nEND:VCARD\n", "NOTE", "café", false},
      {"escapes are left for the components",
       "BEGIN:VCARD\nVERSION:3.0\nN:O\\;Brien;Ann\\, Jo;;;\nEND:VCARD\n", "N",
       "O\\;Brien;Ann\\, Jo;;;", false},
      {"quoted parameter with a colon",
       "BEGIN:VCARD\nVERSION:4.0\nADR;LABEL=\"a: b^nc\":;;x;;;;\nEND:VCARD\n", "ADR", ";;x;;;;",
       false},
      {"group prefix", "BEGIN:VCARD\nVERSION:3.0\nitem1.EMAIL;type=INTERNET:a@b.c\nEND:VCARD\n",
       "EMAIL", "a@b.c", false},
      {"line without a value", "BEGIN:VCARD\nVERSION:3.0\nFN:x\ngarbage\nEND:VCARD\n", "FN", "x",
       true},
      {"card cut short", "BEGIN:VCARD\nVERSION:3.0\nFN:x\n", "FN", "x", true},
      {"unterminated quote", "BEGIN:VCARD\nVERSION:3.0\nFN:x\nTEL;TYPE=\"cell:1\nEND:VCARD\n", "FN",
       "x", true},
      {"UTF-8 byte order mark",
       "\xEF\xBB\xBF"
       "BEGIN:VCARD\nVERSION:3.0\nFN:x\nEND:VCARD\n",
       "FN", "x", false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto cards = ParseVcards(c.input);
    // Damaged input must still give one card, with the properties that could be read.
    ASSERT_EQ(cards.size(), 1u);
    const VcardProperty* p = Find(cards[0], c.property);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value, c.value);
    // Works both ways: a sound card that reports a problem fails just like a damaged one that
    // reports none.
    EXPECT_EQ(!cards[0].problems.empty(), c.problem) << ::testing::PrintToString(cards[0].problems);
  }
}

TEST(VcardParser, KeepsParametersTypesAndRawText) {
  const std::string text =
      "junk before\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nTEL;WORK;FAX;PREF:1\r\n"
      "ADR;TYPE=\"home,pref\";LABEL=\"x^'y^'\":;;s;;;;\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/\r\n4A==\r\n\r\nEND:VCARD\r\n";
  auto cards = ParseVcards(text);
  // Text ahead of the first BEGIN isn't dropped; it becomes an entry of its own with its raw text
  // and a problem.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].raw, "junk before\r\n");
  EXPECT_FALSE(cards[0].problems.empty());
  const Vcard& card = cards[1];
  EXPECT_TRUE(card.problems.empty()) << ::testing::PrintToString(card.problems);
  EXPECT_EQ(card.raw.substr(0, 13), "BEGIN:VCARD\r\n");
  const VcardProperty* tel = Find(card, "TEL");
  ASSERT_NE(tel, nullptr);
  // Bare 2.1 parameters such as WORK count as types, and the lookup ignores case.
  EXPECT_TRUE(tel->HasType("work") && tel->HasType("FAX") && tel->HasType("pref"));
  EXPECT_FALSE(tel->HasType("HOME"));
  const VcardProperty* adr = Find(card, "ADR");
  EXPECT_TRUE(adr->HasType("HOME") && adr->HasType("PREF"));
  // Base64 running on over an unindented line, as 2.1 writers do.
  const VcardProperty* photo = Find(card, "PHOTO");
  ASSERT_NE(photo, nullptr);
  EXPECT_TRUE(photo->binary);
  // The two lines join to "/9j/4A==": the first four characters decode to FF D8 FF and the rest to
  // E0.
  EXPECT_EQ(photo->value, std::string("\xFF\xD8\xFF\xE0", 4));
  // Splitting keeps the backslashes, so it has to come before unescaping; the other way round, the
  // escaped semicolon would become a separator and give three parts instead of two.
  EXPECT_EQ(pim::SplitComponents("a\\;b;c,d", ';'), (std::vector<std::string>{"a\\;b", "c,d"}));
  EXPECT_EQ(pim::UnescapeText("a\\nb\\,c\\\\"), "a\nb,c\\");
}

class VcardFiles : public ::testing::Test {
 protected:
  // Runs anew for each test, so no test sees another's PST. If the ASSERT fails, GoogleTest
  // doesn't run the test body, and no test goes on with a half-written store.
  void SetUp() override {
    for (const char* name :
         {"google.vcf", "apple.vcf", "thunderbird.vcf", "outlook21.vcf", "damaged.vcf"}) {
      files_.push_back(kData + name);
    }
    pst_ = dir_.File("contacts.pst");
    Status s = testing::WritePimFiles(pst_, files_, &written_);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  TestFolder dir_;
  std::vector<std::string> files_;
  std::string pst_;
  testing::Written written_;
};

TEST_F(VcardFiles, EveryCardBecomesAContactAndTheDamagedOneSaysWhy) {
  // Five files give six contacts. Indexing a missing folder yields 0, so the check fails cleanly
  // if nothing was written.
  EXPECT_EQ(written_.counts["Contacts"], 6);
  ASSERT_EQ(written_.damage.size(), 1u);
  EXPECT_NE(written_.damage[0].find("no END:VCARD"), std::string::npos) << written_.damage[0];
  auto check = pst::testing::Run(std::string(ZORVANE_BINARY_DIR) +
                                 "/cli/zorvane-pst check --strict '" + pst_ + "'");
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(VcardFiles, ReadpstGivesBackTheSourceFields) {
  if (!pst::testing::HaveTool("readpst")) GTEST_SKIP() << "readpst is not installed";
  const std::string out = dir_.File("readpst");
  std::filesystem::create_directories(out);
  auto r = pst::testing::Run("readpst -cv -o '" + out + "' '" + pst_ + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string sources;
  for (const auto& f : files_) sources += " '" + f + "'";
  auto compare = pst::testing::Run("/usr/bin/python3 " + std::string(ZORVANE_SOURCE_DIR) +
                                   "/tests/sources/pim/compare_contacts.py '" + out +
                                   "/Contacts.contacts'" + sources);
  EXPECT_EQ(compare.status, 0) << compare.output;
  // Exit status 0 alone would also fit a script that had found nothing to compare, so the number
  // of cards is checked too.
  EXPECT_NE(compare.output.find("checked 5 cards"), std::string::npos) << compare.output;
}

TEST_F(VcardFiles, OutlookFieldsPhotoNotesAndRawTextOfDamage) {
  using pst::property_set::kAddress;
  // Five of the six contacts have a branch below. A contact whose name came out wrong would match
  // none of them and skip its checks unnoticed, so the total is compared at the end.
  int seen = 0;
  testing::ForEachItem(pst_, [&](const testing::ItemView& item) {
    const auto& props = item.message->properties();
    const std::string name = props.GetString(0x3001).value_or("");
    if (name == "Hiroshi Tanaka") {
      ++seen;
      // Apple's "show as company" files the card under the company.
      EXPECT_EQ(item.String(kAddress, 0x8005), "Tanaka Trading Co.");
      EXPECT_EQ(props.GetString(0x3A18), "Sales");
      // The preferred address is the mailing address.
      EXPECT_EQ(item.Int32(kAddress, 0x8022), 2);
      EXPECT_EQ(props.GetString(0x3A27), "Chiyoda-ku");
      EXPECT_EQ(item.Bool(kAddress, 0x8015), true);
      auto ids = item.message->AttachmentIds();
      ASSERT_TRUE(ids.ok());
      // Must hold before the first ID is taken below.
      ASSERT_EQ(ids->size(), 1u);
      auto photo = item.message->OpenAttachment((*ids)[0]);
      ASSERT_TRUE(photo.ok());
      EXPECT_EQ(photo->properties().GetBool(0x7FFF), true);
      EXPECT_EQ(photo->filename(), "ContactPicture.jpg");
      ASSERT_NE(photo->data(), nullptr);
    } else if (name == "Ana Nørgaard") {
      ++seen;
      EXPECT_EQ(item.String(kAddress, 0x8005), "Nørgaard, Ana");
      EXPECT_EQ(item.String(kAddress, 0x8080), "Ana Nørgaard (ana.home@example.org)");
      EXPECT_EQ(item.String(kAddress, 0x8092), "SMTP");
      EXPECT_EQ(props.GetString(0x3A1C), "+45 20 12 34 56");  // mobile
      EXPECT_EQ(item.String(kAddress, 0x8062), "ana.n");      // instant messaging
      EXPECT_EQ(props.GetString(0x3A51), "https://ana.example.org");
      // Apple's labelled date is the anniversary: 2010-06-12.
      EXPECT_EQ(props.GetInt64(0x3A41), 129207744000000000);
    } else if (name == "Günter Müller") {
      ++seen;
      // Outlook's card names its home address as the mailing address, though listed second.
      EXPECT_EQ(item.Int32(kAddress, 0x8022), 1);
      EXPECT_EQ(props.GetString(0x3A27), "Kilchberg");
      EXPECT_EQ(item.String(kAddress, 0x8046), "Zürich");  // the business address's city
      EXPECT_EQ(props.GetString(0x3A16), "Stadtwerke Zürich");
    } else if (name == "Chloé Dubois") {
      ++seen;
      EXPECT_EQ(props.GetString(0x3A50), "https://chloe.example.fr");  // personal home page
      EXPECT_EQ(props.GetString(0x3A4F), "Clo");
      EXPECT_TRUE(props.GetInt64(0x3A41).has_value());  // anniversary
      // A birthday without a year has no Outlook form: it stays in the notes.
      EXPECT_FALSE(props.GetInt64(0x3A42).has_value());
      // The line survives in its source form, where "--0312" is 12 March without a year. A missing
      // body reads as empty and fails the search.
      EXPECT_NE(props.GetString(0x1000).value_or("").find("BDAY: --0312"), std::string::npos);
    } else if (name == "Cut Short") {
      ++seen;
      const std::string body = props.GetString(0x1000).value_or("");
      // The bad line and the one after it must stand next to each other, as in the file, so the
      // raw text is kept whole and not just the line at fault.
      EXPECT_NE(body.find("this line is not a property\r\nEMAIL:cut@example.com"),
                std::string::npos)
          << body;
    }
  });
  EXPECT_EQ(seen, 5);
}

TEST_F(VcardFiles, PypffReadsEveryContact) {
  if (!zorvane::testing::HavePypff()) GTEST_SKIP() << "python3-pypff is not installed";
  // Reading the subject and body makes pypff decode each message, and an exception ends the script
  // with a nonzero status. The script goes to the shell inside double quotes, so it must contain
  // none itself.
  const std::string script =
      "import pypff,sys\n"
      "f=pypff.file(); f.open(sys.argv[1]); n=0\n"
      "def walk(x):\n"
      "  global n\n"
      "  for i in range(x.number_of_sub_messages):\n"
      "    m=x.get_sub_message(i); m.subject; m.plain_text_body; n+=1\n"
      "  for i in range(x.number_of_sub_folders): walk(x.get_sub_folder(i))\n"
      "walk(f.get_root_folder()); print(n)\n";
  auto r = pst::testing::Run("/usr/bin/python3 -c \"" + script + "\" '" + pst_ + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  // Counts messages in every folder, so a stray item outside Contacts would show up here as well.
  EXPECT_EQ(r.output, "6\n");
}

}  // namespace
}  // namespace zorvane::sources
