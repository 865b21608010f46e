// Item identities and filter times, on messages written into a real PST and read back: which
// differences make another item and which do not, for each kind, and which time an item is
// filtered by.
#include "pst/messaging/item_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "pst/ltp/property_types.h"
#include "pst/messaging/message_copy.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/store_writer.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

// Builds small messages in memory, has Written put them through a new PST on disk, and compares
// what the reopened file yields by index. The index is the order in which a test's fill callback
// pushed the messages, so the tests assert the message count before they index. Mail and LargeMail
// give the baseline items, and a test changes one property at a time, or a few together, to see
// whether the full identity or just its leading key moves. The last test also copies the messages
// into a second file and checks the identity recorded during the copy against the one read from
// each item.
constexpr std::uint64_t kDay = 864'000'000'000ULL;
// Times here count 100 ns ticks from 1601-01-01 UTC: a day is 86,400 s × 10,000,000 =
// 864,000,000,000 ticks, and this value is 154,497 such days. Both constants are unsigned, while
// filter times are compared as signed, hence the casts in the tests.
constexpr std::uint64_t k2024 = 133'485'408'000'000'000ULL;  // 2024-01-01T00:00:00Z

// The messages `fill` makes, written into one folder of a new file, then read back in order.
class Written {
 public:
  using Fill = std::function<void(PstWriter&, std::vector<NewMessage>&)>;

  // Failures are reported with EXPECT and an early return because gtest's ASSERT macros cannot be
  // used in a constructor. A failed step therefore leaves messages_ short or empty, and the size
  // check in each test is what stops it from reading the wrong index.
  explicit Written(const Fill& fill, BlockEncoding encoding = BlockEncoding::kPermute) {
    PstCreateOptions options;
    options.display_name = "Identities";
    options.encoding = encoding;
    auto writer = PstWriter::Create(folder_ / "items.pst", options);
    EXPECT_TRUE(writer.ok()) << writer.message();
    if (!writer.ok()) return;
    auto inbox = (*writer)->CreateFolder((*writer)->ipm_subtree(), "Inbox");
    std::vector<NewMessage> messages;
    // The callback gets the writer as well as the list, so that it can register named properties
    // in this very file before it uses their IDs in a message.
    fill(**writer, messages);
    std::vector<Nid> ids;
    for (const NewMessage& message : messages) {
      auto id = WriteNewMessage(**writer, *inbox, message);
      EXPECT_TRUE(id.ok()) << id.message();
      // A message that fails to write gets no entry, which would move every later message down one
      // index.
      if (id.ok()) ids.push_back(*id);
    }
    // The file is closed before it is opened for reading, so the messages come from what was
    // finished on disk and not from the writer's state.
    EXPECT_TRUE((*writer)->Close().ok());
    auto store = Store::Open(folder_ / "items.pst");
    EXPECT_TRUE(store.ok()) << store.message();
    if (!store.ok()) return;
    store_ = std::move(*store);
    for (Nid id : ids) {
      auto message = store_->OpenMessage(id);
      EXPECT_TRUE(message.ok()) << message.message();
      if (message.ok()) messages_.push_back(std::move(*message));
    }
  }

  const std::vector<Message>& messages() const { return messages_; }
  const std::string& folder() const { return folder_.path(); }
  // An index out of range throws from at(). If the digest fails, the test is marked failed and a
  // default digest is returned, so two failed reads would compare equal.
  ItemDigest Identity(std::size_t i) const {
    auto digest = ItemIdentity(messages_.at(i));
    EXPECT_TRUE(digest.ok()) << digest.message();
    return digest.ok() ? *digest : ItemDigest{};
  }
  // The key: what picks the items one may be the same as.
  std::array<std::uint8_t, kIdentityKeySize> Key(std::size_t i) const {
    // Starts as zeros and stays so if the quick identity fails; the prefix check below still runs
    // in that case and compares those zeros.
    std::array<std::uint8_t, kIdentityKeySize> key{};
    auto quick = ItemQuickIdentity(messages_.at(i));
    EXPECT_TRUE(quick.ok()) << quick.message();
    // Just the first kIdentityKeySize bytes of the quick digest form the key. Since they are then
    // compared with the start of the full identity, every test that calls Key checks that relation
    // too.
    if (quick.ok()) std::copy_n(quick->digest.begin(), key.size(), key.begin());
    // The identity begins with it.
    EXPECT_TRUE(std::equal(key.begin(), key.end(), Identity(i).begin()));
    return key;
  }

 private:
  // Members are destroyed in reverse order: the messages first, then the store, then the folder
  // that holds the file. Keep this order, so that the store is gone before its folder is.
  zorvane::testing::TestFolder folder_;
  std::unique_ptr<Store> store_;
  std::vector<Message> messages_;
};

// The bytes are stored as given, with no conversion and no code page. The tests pass ASCII text
// here, which has the same bytes in the common 8-bit code pages; text such as "Zürich" would
// depend on the encoding.
void SetString8(PropertyBag& bag, std::uint16_t id, std::string_view text) {
  bag.Set(MakeTag(id, prop_type::kString8), std::vector<std::uint8_t>(text.begin(), text.end()));
}

NewMessage Mail() {
  NewMessage m;
  m.properties.SetString(0x001A, "IPM.Note");
  m.properties.SetString(0x0037, "Budget for Zürich");
  m.properties.SetString(0x0C1A, "Ana Rossi");
  m.properties.SetString(0x0C1F, "ana.rossi@example.com");
  m.properties.SetInt64(0x0039, prop_type::kTime, k2024);
  // Six seconds (60,000,000 ticks) after the submit time, so that a test can tell which of the two
  // times was used.
  m.properties.SetInt64(0x0E06, prop_type::kTime, k2024 + 60'000'000);
  m.properties.SetString(0x1000, "See the attached figures.");
  NewAttachment a;
  a.properties.SetInt32(0x3705, 1);
  a.properties.SetString(0x3707, "figures.csv");
  const std::string data = "quarter,total\n1,100\n";
  a.properties.SetBinary(
      0x3701, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  m.attachments.push_back(std::move(a));
  return m;
}

TEST(ItemIdentityTest, MailIsTheSameAcrossCopiesAndStringTypesButNotAcrossContent) {
  const struct {
    const char* change;
    std::function<void(NewMessage&)> apply;
    bool same;
  } cases[] = {
      {"none", [](NewMessage&) {}, true},
      {"the body stored as 8-bit text",
       [](NewMessage& m) { SetString8(m.properties, 0x1000, "See the attached figures."); }, true},
      // What each store keeps for itself: read state, change key, last-modified time, size.
      {"read, changed and modified elsewhere",
       [](NewMessage& m) {
         // These four changes are applied together: the case passes only if none of them counts
         // towards the identity.
         m.properties.SetInt32(0x0E07, 0x1);
         m.properties.SetBinary(0x65E2, std::vector<std::uint8_t>(22, 7));
         m.properties.SetInt64(0x3008, prop_type::kTime, k2024 + 9 * kDay);
         m.properties.SetInt32(0x0E08, 12345);
       },
       true},
      {"another delivery time",
       [](NewMessage& m) { m.properties.SetInt64(0x0E06, prop_type::kTime, k2024 + kDay); }, false},
      {"another HTML body",
       [](NewMessage& m) {
         const std::string html = "<p>See the figures.</p>";
         m.properties.SetBinary(
             0x1013, std::span(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()));
       },
       false},
      {"a recipient more",
       [](NewMessage& m) {
         // The baseline mail has no recipients, so this compares an empty list with a list of one.
         PropertyBag recipient;
         recipient.SetString(0x3001, "Li Wei");
         recipient.SetString(0x39FE, "li@example.com");
         recipient.SetInt32(0x0C15, 1);
         m.recipients.push_back(std::move(recipient));
       },
       false},
      {"another importance", [](NewMessage& m) { m.properties.SetInt32(0x0017, 2); }, false},
      {"another body", [](NewMessage& m) { m.properties.SetString(0x1000, "See the figures."); },
       false},
      {"another submit time",
       [](NewMessage& m) { m.properties.SetInt64(0x0039, prop_type::kTime, k2024 + 1); }, false},
      {"another sender", [](NewMessage& m) { m.properties.SetString(0x0C1F, "li@example.com"); },
       false},
      {"another class", [](NewMessage& m) { m.properties.SetString(0x001A, "IPM.Post"); }, false},
      {"another attachment name",
       [](NewMessage& m) { m.attachments[0].properties.SetString(0x3707, "figures2.csv"); }, false},
      {"other attachment data",
       [](NewMessage& m) {
         // Same length as the baseline data, with one digit changed (100 to 101), so a comparison
         // of sizes alone would miss it.
         const std::string data = "quarter,total\n1,101\n";
         m.attachments[0].properties.SetBinary(
             0x3701, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
       },
       false},
      {"no attachment", [](NewMessage& m) { m.attachments.clear(); }, false},
  };
  // Every case writes a file of its own with two baseline mails and changes the second one only.
  // The "none" case shows that two mails written separately do match, without which the "not the
  // same" cases would prove little.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    Written written([&](PstWriter&, std::vector<NewMessage>& messages) {
      messages.push_back(Mail());
      messages.push_back(Mail());
      c.apply(messages.back());
    });
    ASSERT_EQ(written.messages().size(), 2u);
    // Comparing the equality with the expected flag lets one table hold both kinds of case.
    EXPECT_EQ(written.Identity(0) == written.Identity(1), c.same);
  }
}

// The Message-ID only picks the candidates: one Message-ID with another body is another item.
TEST(ItemIdentityTest, TheMessageIdPicksCandidatesAndTheContentsDecide) {
  Written written([](PstWriter&, std::vector<NewMessage>& messages) {
    for (const char* id :
         {"<a@example.com>", "<a@example.com>", "<b@example.com>", "<a@example.com>"}) {
      NewMessage m = Mail();
      m.properties.SetString(0x1035, id);
      messages.push_back(std::move(m));
    }
    // Message 1 keeps the Message-ID of message 0, so their keys must agree while their identities
    // differ.
    messages[1].properties.SetString(0x1000, "Forwarded, with another body");
  });
  ASSERT_EQ(written.messages().size(), 4u);
  EXPECT_EQ(written.Key(0), written.Key(1));
  EXPECT_NE(written.Identity(0), written.Identity(1));
  // Messages 0 and 2 differ in nothing but the Message-ID, so that alone must change the key.
  EXPECT_NE(written.Key(0), written.Key(2));
  // Message 3 has both the Message-ID and the contents of message 0, which shows that the
  // difference seen with message 1 comes from its body.
  EXPECT_EQ(written.Identity(0), written.Identity(3));
}

TEST(ItemIdentityTest, ContactsAndAppointmentsByTheirOwnFields) {
  Written written([](PstWriter& writer, std::vector<NewMessage>& messages) {
    // The ID of a named property is handed out by the file's own writer, so these must be looked
    // up here, before the messages that use them are built.
    const std::uint16_t email1 =
        *writer.RegisterName(PropertyName::Numbered(property_set::kAddress, 0x8083));
    const std::uint16_t email2 =
        *writer.RegisterName(PropertyName::Numbered(property_set::kAddress, 0x8093));
    const std::uint16_t start =
        *writer.RegisterName(PropertyName::Numbered(property_set::kAppointment, 0x820D));
    const std::uint16_t location =
        *writer.RegisterName(PropertyName::Numbered(property_set::kAppointment, 0x8208));
    const Guid meeting =
        MakeGuid(0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05});
    const std::uint16_t global = *writer.RegisterName(PropertyName::Numbered(meeting, 0x0003));
    // The body goes into the identity but not into a contact's key, whereas a second address
    // changes the key; a null second_address leaves that property out.
    const auto contact = [&](const char* body, const char* second_address) {
      NewMessage m;
      m.properties.SetString(0x001A, "IPM.Contact");
      m.properties.SetString(0x3001, "Ana Rossi");
      m.properties.SetString(email1, "ana@example.com");
      if (second_address != nullptr) m.properties.SetString(email2, second_address);
      m.properties.SetString(0x1000, body);
      return m;
    };
    messages.push_back(contact("met in Zürich", nullptr));             // 0
    messages.push_back(contact("another note", nullptr));              // 1: same key, other notes
    messages.push_back(contact("met in Zürich", "ana@home.example"));  // 2: another key
    const auto appointment = [&](const char* subject, const char* where, const char* id) {
      NewMessage m;
      m.properties.SetString(0x001A, "IPM.Appointment");
      m.properties.SetString(0x0037, subject);
      m.properties.SetInt64(start, prop_type::kTime, k2024 + kDay);
      m.properties.SetString(location, where);
      if (id != nullptr) {
        // Exactly eight bytes are taken, without the terminating zero, so an id passed here needs
        // at least eight characters, as "GOID0001" has.
        m.properties.SetBinary(global, std::span(reinterpret_cast<const std::uint8_t*>(id), 8));
      }
      return m;
    };
    messages.push_back(appointment("Review", "Room 1", nullptr));     // 3
    messages.push_back(appointment("Review", "Room 2", nullptr));     // 4: another
    messages.push_back(appointment("Review", "Room 1", "GOID0001"));  // 5
    messages.push_back(appointment("Moved", "Room 9", "GOID0001"));   // 6: key of 5, moved
    // The same contact once more, and once with another phone number and company.
    messages.push_back(contact("met in Zürich", nullptr));  // 7: the same as 0
    messages.push_back(contact("met in Zürich", nullptr));  // 8: key of 0, other fields
    messages.back().properties.SetString(0x3A08, "+41 44 123 45 67");
    messages.back().properties.SetString(0x3A16, "Rossi & Partner");
  });
  ASSERT_EQ(written.messages().size(), 9u);
  EXPECT_EQ(written.Key(0), written.Key(1));
  EXPECT_NE(written.Identity(0), written.Identity(1));
  EXPECT_NE(written.Key(0), written.Key(2));
  EXPECT_NE(written.Key(3), written.Key(4));
  // Messages 3 and 5 have the same subject, start and location; only the global id differs, and
  // its presence must change the key.
  EXPECT_NE(written.Key(3), written.Key(5));
  // With the same global id the key holds although subject and location changed, so a moved
  // meeting is still found as a candidate; the identities then tell the two apart.
  EXPECT_EQ(written.Key(5), written.Key(6));
  EXPECT_NE(written.Identity(5), written.Identity(6));
  EXPECT_EQ(written.Identity(0), written.Identity(7));
  EXPECT_EQ(written.Key(0), written.Key(8));
  EXPECT_NE(written.Identity(0), written.Identity(8));

  // An appointment is filtered by its start; mail by its delivery time, else its submit time.
  EXPECT_EQ(ItemFilterTime(written.messages()[3]), static_cast<std::int64_t>(k2024 + kDay));
  // The contact carries neither a start nor a delivery or submit time, so it has no filter time at
  // all rather than a zero one.
  EXPECT_FALSE(ItemFilterTime(written.messages()[0]).has_value());
}

TEST(ItemIdentityTest, FilterTimesAndTheirText) {
  Written written([](PstWriter&, std::vector<NewMessage>& messages) {
    messages.push_back(Mail());
    messages.push_back(Mail());
    // Replacing the whole bag removes the delivery time, which leaves the submit time as the one
    // to fall back on. The attachment is kept, as it lies outside this bag.
    messages.back().properties = PropertyBag();
    messages.back().properties.SetString(0x001A, "IPM.Note");
    messages.back().properties.SetInt64(0x0039, prop_type::kTime, k2024 + 2 * kDay);
  });
  ASSERT_EQ(written.messages().size(), 2u);
  // This mail has both times, submitted at k2024 and delivered six seconds later; the delivery
  // time must win.
  EXPECT_EQ(ItemFilterTime(written.messages()[0]), static_cast<std::int64_t>(k2024 + 60'000'000));
  EXPECT_EQ(ItemFilterTime(written.messages()[1]), static_cast<std::int64_t>(k2024 + 2 * kDay));

  // The second row adds 59 days to 1 January, 31 for January and 28 more, which lands on the leap
  // day, and 36,610,000,000 ticks, or 3,661 s, which is 01:01:01. Zero is a valid time, the epoch
  // itself. A negative time gives empty text, and so does the largest one, which lies beyond the
  // year 30000.
  const struct {
    std::int64_t time;
    const char* text;
  } texts[] = {
      {static_cast<std::int64_t>(k2024), "2024-01-01T00:00:00Z"},
      {static_cast<std::int64_t>(k2024 + 59 * kDay + 36'610'000'000), "2024-02-29T01:01:01Z"},
      {0, "1601-01-01T00:00:00Z"},
      {-1, ""},
      {INT64_MAX, ""}};
  for (const auto& c : texts) EXPECT_EQ(FileTimeToIsoText(c.time), c.text) << c.time;
}

// Mail with a body and attachment data large enough to lie in blocks of their own, a few of them.
NewMessage LargeMail() {
  NewMessage m = Mail();
  std::string body;
  // The current length is written into each piece, so the text does not simply repeat. The loop
  // stops at the first length of 20,000 or more.
  while (body.size() < 20'000)
    body += "Figures for the quarter, item " + std::to_string(body.size());
  m.properties.SetString(0x1000, body);
  std::vector<std::uint8_t> data(50'000);
  // i * 7 alone would repeat every 256 bytes once cut to a byte; i / 251 shifts the pattern along.
  // Byte 0 is 0, while byte 256 is 1792 + 1, which cuts to 1.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  m.attachments[0].properties.SetBinary(0x3701, data);
  return m;
}

// One item has one identity whatever the block encoding of its file (the values hashed as
// stored in one, decoded in the others), and whether its strings are 8-bit or Unicode.
TEST(ItemIdentityTest, OneIdentityAcrossBlockEncodings) {
  std::vector<ItemDigest> identities;
  // (The writer writes no file in the third, keyed encoding.)
  for (BlockEncoding encoding : {BlockEncoding::kPermute, BlockEncoding::kNone}) {
    Written written(
        [](PstWriter&, std::vector<NewMessage>& messages) {
          messages.push_back(LargeMail());
          messages.push_back(LargeMail());
          std::string body;
          // This must build the same text as LargeMail does, because the second message may differ
          // from the first only in how its body is stored.
          while (body.size() < 20'000) {
            body += "Figures for the quarter, item " + std::to_string(body.size());
          }
          SetString8(messages.back().properties, 0x1000, body);
        },
        encoding);
    ASSERT_EQ(written.messages().size(), 2u);
    // The digests are kept outside the loop, since the file and its folder go away with `written`
    // at the end of each round.
    identities.push_back(written.Identity(0));
    identities.push_back(written.Identity(1));
  }
  // Four digests, two string types in each of two encodings, are held against the first one.
  for (const ItemDigest& identity : identities) EXPECT_EQ(identity, identities[0]);
  // Four default digests would also be equal to each other, so this makes sure that something was
  // really hashed.
  EXPECT_NE(identities[0], ItemDigest{});
}

// The identity a copy digests on the way is the one read from the item, for mail (large values,
// small ones, an embedded message) and for the other kinds; the quick identity is the key that
// begins it.
TEST(ItemIdentityTest, TheIdentityACopyRecordsIsTheOneReadFromTheItem) {
  Written written([](PstWriter&, std::vector<NewMessage>& messages) {
    messages.push_back(Mail());
    messages.push_back(LargeMail());
    NewMessage with_id = Mail();
    with_id.properties.SetString(0x1035, "<a@example.com>");
    messages.push_back(std::move(with_id));
    NewMessage forwarded = Mail();
    NewAttachment inner;
    // This mail ends up with two attachments, the plain one from Mail and this embedded message,
    // whose large body and data lie one level down.
    inner.embedded = std::make_unique<NewMessage>(LargeMail());
    inner.properties.SetInt32(0x3705, 5);
    forwarded.attachments.push_back(std::move(inner));
    messages.push_back(std::move(forwarded));
    NewMessage note;
    note.properties.SetString(0x001A, "IPM.StickyNote");
    note.properties.SetString(0x1000, "call back");
    messages.push_back(std::move(note));
  });
  ASSERT_EQ(written.messages().size(), 5u);
  PstCreateOptions options;
  options.display_name = "Copies";
  // The copies go into the scratch folder of `written`, which must therefore outlive both this
  // writer and the store opened on the copies below.
  auto target = PstWriter::Create(written.folder() + "/copies.pst", options);
  ASSERT_TRUE(target.ok()) << target.message();
  auto inbox = (*target)->CreateFolder((*target)->ipm_subtree(), "Inbox");
  ASSERT_TRUE(inbox.ok());
  for (std::size_t i = 0; i < written.messages().size(); ++i) {
    SCOPED_TRACE(i);
    const Message& message = written.messages()[i];
    // A new recorder for each message keeps the values of one copy out of the identity of the
    // next.
    IdentityRecorder recorder;
    CopyOptions copy;
    copy.watcher = &recorder;
    ASSERT_TRUE(CopyMessage(message, **target, *inbox, copy).ok());
    // Asked for after the copy has run, because the recorder gathers its values as the watcher of
    // CopyMessage.
    auto recorded = recorder.Identity(message);
    ASSERT_TRUE(recorded.ok()) << recorded.message();
    EXPECT_EQ(*recorded, written.Identity(i));
    auto quick = ItemQuickIdentity(message);
    ASSERT_TRUE(quick.ok()) << quick.message();
    // None of these five messages has a quick identity marked as whole, so just its first
    // kIdentityKeySize bytes are compared with the full one.
    EXPECT_FALSE(quick->whole);
    EXPECT_TRUE(std::equal(quick->digest.begin(), quick->digest.begin() + kIdentityKeySize,
                           written.Identity(i).begin()));
  }
  ASSERT_TRUE((*target)->Close().ok());

  // A copy read back from its own file is the same item: nothing the copy changes counts.
  auto copies = Store::Open(written.folder() + "/copies.pst");
  ASSERT_TRUE(copies.ok()) << copies.message();
  // The folder ID the writer gave out is used again in the reopened file.
  auto folder = (*copies)->OpenFolder(*inbox);
  ASSERT_TRUE(folder.ok()) << folder.message();
  auto ids = folder->MessageIds(false);
  ASSERT_TRUE(ids.ok()) << ids.message();
  ASSERT_EQ(ids->size(), written.messages().size());
  // Copies are matched to their sources by position, which relies on the folder listing its
  // messages in the order they were copied.
  for (std::size_t i = 0; i < ids->size(); ++i) {
    auto copy = (*copies)->OpenMessage((*ids)[i]);
    ASSERT_TRUE(copy.ok()) << copy.message();
    auto identity = ItemIdentity(*copy);
    ASSERT_TRUE(identity.ok()) << identity.message();
    EXPECT_EQ(*identity, written.Identity(i)) << i;
  }
}

}  // namespace
}  // namespace zorvane::pst
