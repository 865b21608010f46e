// The messaging API on the sample files, with exact expected values.
#include "pst/messaging/store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/sha1.h"
#include "pst/messaging/store_walker.h"
#include "tests/support/samples.h"

namespace zorvane::pst {
namespace {

using cli::Sha1;
using zorvane::testing::SamplePath;

// Reads sample files through the messaging API and compares folders, messages, attachments and
// named properties with exact values. Most tests open a store, walk down to a folder by name, load
// its messages and then look at their properties or attachments. The helpers record failures
// without ending the test, so callers check a returned store, folder or message count before they
// use it. The later tests read whole stores, including one with a damaged header, and check the
// totals and warnings.
std::unique_ptr<Store> OpenSample(const std::string& name) {
  auto store = Store::Open(SamplePath(name));
  EXPECT_TRUE(store.ok()) << store.message();
  // Null tells the caller that opening failed; the reason has already been recorded by the
  // expectation above.
  return store.ok() ? std::move(*store) : nullptr;
}

// The folder reached by names from the root folder down.
std::optional<Folder> FindFolder(const Store& store, const std::vector<std::string>& path) {
  // Each name moves one level down, so {"Top", "Inbox"} opens the root, then Top, then Inbox. An
  // empty path gives the root folder itself.
  auto folder = store.OpenRootFolder();
  if (!folder.ok()) return std::nullopt;
  std::optional<Folder> current(std::move(*folder));
  for (const auto& name : path) {
    auto ids = current->SubfolderIds();
    if (!ids.ok()) return std::nullopt;
    std::optional<Folder> next;
    for (Nid id : *ids) {
      auto sub = store.OpenFolder(id);
      // A subfolder that fails to open is passed over like one with another name. Among siblings
      // with the same name the first one listed wins.
      if (sub.ok() && sub->name() == name) {
        next.emplace(std::move(*sub));
        break;
      }
    }
    if (!next) return std::nullopt;
    // The parent is replaced only after the search, because its subfolder IDs are needed until
    // then.
    current.emplace(std::move(*next));
  }
  return current;
}

std::vector<Message> MessagesOf(const Store& store, const Folder& folder) {
  std::vector<Message> out;
  auto ids = folder.MessageIds(false);
  EXPECT_TRUE(ids.ok()) << ids.message();
  for (Nid id : *ids) {
    auto m = store.OpenMessage(id);
    EXPECT_TRUE(m.ok()) << m.message();
    // A message that fails to open is reported but left out, so the result can be shorter than the
    // ID list and tests assert its size before indexing.
    if (m.ok()) out.push_back(std::move(*m));
  }
  return out;
}

// Hashes a property value as it is streamed and stores the number of bytes read in `size`, which
// lets a caller check length and content in one pass.
std::string StreamSha1(const PropertySet& bag, const PropertyValue& v, std::uint64_t* size) {
  auto stream = bag.OpenStream(v);
  EXPECT_TRUE(stream.ok()) << stream.message();
  Sha1 sha;
  std::vector<std::uint8_t> buffer(1000);  // not a multiple of the block size on purpose
  *size = 0;
  for (;;) {
    auto n = stream->Read(buffer);
    EXPECT_TRUE(n.ok());
    // Zero bytes mark the end of the stream. An error also ends the loop, which would otherwise
    // never finish.
    if (!n.ok() || *n == 0) break;
    *size += *n;
    // Only the bytes just read are hashed. If reads fill the buffer, 93142 bytes take 93 reads of
    // 1000 and a last one of 142, after which the rest of the buffer holds old data.
    sha.Update(std::span(buffer.data(), *n));
  }
  return sha.FinishHex();
}

// Both files hold the same message, so only the names, the format and the stored string type vary
// by case. Everything else is asserted with the same literals.
TEST(Store, SameMessageInAnsiAndUnicodeFiles) {
  ZORVANE_REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    const char* store_name;
    const char* folder;
    FileFormat format;
    std::uint16_t string_type;
  };
  for (const Case& c :
       {Case{"outlook-sample1.pst", "sample1", "Sample1", FileFormat::kUnicode, prop_type::kString},
        Case{"outlook-sample2-ansi.pst", "sample2", "Sample2", FileFormat::kAnsi,
             prop_type::kString8}}) {
    SCOPED_TRACE(c.file);
    auto store = OpenSample(c.file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->format(), c.format);
    EXPECT_EQ(store->display_name(), c.store_name);
    EXPECT_FALSE(store->password_protected());
    auto folder = FindFolder(*store, {"Top of Outlook data file", c.folder});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->content_count(), 1);
    auto messages = MessagesOf(*store, *folder);
    ASSERT_EQ(messages.size(), 1u);
    const Message& m = messages[0];
    EXPECT_EQ(m.subject(), "Here is a sample message");
    EXPECT_EQ(m.message_class(), "IPM.Note");
    // The property keeps the type it has in the file, while subject() returns the same text for
    // both types.
    EXPECT_EQ(m.properties().Find(prop_id::kSubject)->type, c.string_type);

    auto recipients = m.Recipients();
    ASSERT_TRUE(recipients.ok()) << recipients.message();
    ASSERT_FALSE(recipients->empty());
    EXPECT_EQ((*recipients)[0].GetString(prop_id::kDisplayName), "Terry Mahaffey");

    auto ids = m.AttachmentIds();
    ASSERT_TRUE(ids.ok()) << ids.message();
    ASSERT_EQ(ids->size(), 1u);
    auto a = m.OpenAttachment((*ids)[0]);
    ASSERT_TRUE(a.ok()) << a.message();
    EXPECT_EQ(a->method(), attach_method::kByValue);
    EXPECT_EQ(a->filename(), "leah_thumper.jpg");
    ASSERT_NE(a->data(), nullptr);
    // The picture is larger than a block, so it lives in a subnode and is streamed.
    EXPECT_TRUE(a->data()->in_subnode());
    EXPECT_EQ(a->data()->size, 93142u);
    std::uint64_t streamed = 0;
    // This call also fills `streamed`, so it has to come before the check of that count.
    EXPECT_EQ(StreamSha1(a->properties(), *a->data(), &streamed),
              "5c813cfb972fce84442a9d659f6f9ca336ea129e");
    EXPECT_EQ(streamed, 93142u);
  }
}

// Goes from the message to its attachment and from there to the message inside it, which is then
// read with the same calls as a top-level one.
TEST(Store, EmbeddedMessageIsReadRecursively) {
  ZORVANE_REQUIRE_SAMPLES();
  auto store = OpenSample("outlook-submessage.pst");
  ASSERT_TRUE(store);
  auto folder = FindFolder(*store, {"Top of Outlook data file", "submessage"});
  ASSERT_TRUE(folder);
  auto messages = MessagesOf(*store, *folder);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].subject(), "This is a message which has an embedded message attached");
  auto ids = messages[0].AttachmentIds();
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 1u);
  auto a = messages[0].OpenAttachment((*ids)[0]);
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ(a->method(), attach_method::kEmbeddedMessage);
  EXPECT_EQ(a->properties().GetInt32(prop_id::kAttachSize), 11494);
  // The test stops here if the attachment is not a message, since opening it as one would then
  // have no meaning.
  ASSERT_TRUE(a->is_embedded_message());
  auto embedded = a->OpenEmbeddedMessage();
  ASSERT_TRUE(embedded.ok()) << embedded.message();
  EXPECT_EQ(embedded->subject(), "This is an embedded message");
}

TEST(Store, PasswordChecksumsOfProtectedStores) {
  ZORVANE_REQUIRE_SAMPLES();
  // The first two entries share one checksum across the ANSI and Unicode formats. Zero stands for
  // a store without a password.
  const std::map<std::string, std::uint32_t> expected = {
      {"outlook-test-ansi.pst", 0xf93ba110},
      {"outlook-test-unicode.pst", 0xf93ba110},
      {"outlook-passworded.pst", 0xe61eb50f},
      {"thirdparty-passworded.pst", 0x11a89da7},
      {"outlook-sample1.pst", 0},
      {"outlook-empty.pst", 0},
  };
  for (const auto& [file, crc] : expected) {
    auto store = OpenSample(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->password_crc(), crc) << file;
    // Protection has to follow from the checksum alone: nonzero means protected, zero means open.
    EXPECT_EQ(store->password_protected(), crc != 0) << file;
  }
}

// The store names its special folders by entry ID. Each ID is turned into a node ID and opened,
// and the folder's name shows that it led to the right place.
TEST(Store, StoreRecordAndSpecialFolders) {
  ZORVANE_REQUIRE_SAMPLES();
  auto store = OpenSample("outlook-empty.pst");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->display_name(), "Empty");
  EXPECT_EQ(store->record_key().size(), 16u);
  auto ipm = store->ipm_subtree_entry_id();
  // The entry ID is optional, so it is checked before it is dereferenced.
  ASSERT_TRUE(ipm);
  Nid ipm_nid = store->NidFromEntryId(*ipm);
  auto top = store->OpenFolder(ipm_nid);
  ASSERT_TRUE(top.ok()) << top.message();
  EXPECT_EQ(top->name(), "Top of Outlook data file");
  auto waste = store->wastebasket_entry_id();
  ASSERT_TRUE(waste);
  auto deleted = store->OpenFolder(store->NidFromEntryId(*waste));
  ASSERT_TRUE(deleted.ok()) << deleted.message();
  EXPECT_EQ(deleted->name(), "Deleted Items");
}

// IDs of named properties are assigned separately in each store, so the test finds them by
// property set and number instead of by a fixed ID.
TEST(Store, NamedPropertiesOfContactAndAppointment) {
  ZORVANE_REQUIRE_SAMPLES();
  auto store = OpenSample("outlook-dist-list.pst");
  ASSERT_TRUE(store);
  const std::string kAddress = "00062004-0000-0000-C000-000000000046";
  const std::string kAppointment = "00062002-0000-0000-C000-000000000046";
  // Finds a named property of a bag by property set and long ID, as a copy into another
  // store would, and returns its value as text.
  auto named_string = [](const PropertySet& bag, const std::string& guid, std::uint32_t lid) {
    for (const auto& v : bag.values()) {
      const NamedProperty* n = bag.NameOf(v.id);
      // NameOf gives null for a property without a name. The string check comes before the number
      // is compared, because a string-named property is not identified by its number.
      if (n && !n->is_string && n->number == lid && n->guid.ToString() == guid) {
        // A property that exists with another type gives a different text from a missing one, so a
        // failure shows which of the two happened.
        return bag.GetString(v.id).value_or("<not a string>");
      }
    }
    return std::string("<missing>");
  };

  auto contacts = FindFolder(*store, {"Top of Personal Folders", "Contacts"});
  ASSERT_TRUE(contacts);
  EXPECT_EQ(contacts->container_class(), "IPF.Contact");
  auto messages = MessagesOf(*store, *contacts);
  // The checks below rely on the order of the message IDs: the contact comes first, the
  // distribution list second.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message_class(), "IPM.Contact");
  EXPECT_EQ(messages[0].subject(), "contact name 1");
  EXPECT_EQ(named_string(messages[0].properties(), kAddress, 0x8083), "contact1@rjohnson.id.au");
  EXPECT_EQ(named_string(messages[0].properties(), kAddress, 0x8005), "1, contact name");
  EXPECT_EQ(messages[1].message_class(), "IPM.DistList");
  EXPECT_EQ(named_string(messages[1].properties(), kAddress, 0x8053), "test dist list");

  auto calendar = FindFolder(*store, {"Top of Personal Folders", "Calendar"});
  ASSERT_TRUE(calendar);
  messages = MessagesOf(*store, *calendar);
  ASSERT_EQ(messages.size(), 1u);
  // This reference points into `messages`, so the vector must not be reassigned or changed while
  // `appt` is in use.
  const PropertySet& appt = messages[0].properties();
  EXPECT_EQ(messages[0].message_class(), "IPM.Appointment");
  EXPECT_EQ(messages[0].subject(), "Test appointment");
  // The expectations inside the loop run only if the property is present. These flags make the
  // test fail when one is missing.
  bool saw_busy = false, saw_start = false;
  for (const auto& v : appt.values()) {
    const NamedProperty* n = appt.NameOf(v.id);
    if (!n || n->guid.ToString() != kAppointment) continue;
    if (n->number == 0x8205) {  // busy status
      saw_busy = true;
      EXPECT_EQ(appt.GetInt32(v.id), 2);
    }
    if (n->number == 0x820D) {  // start: 2016-08-02T15:00:00Z as a FILETIME
      saw_start = true;
      // A FILETIME counts 100 ns steps from 1601. Dividing by 10,000,000 gives 13114623600
      // seconds, and taking off the 11644473600 seconds up to 1970 leaves 1470150000, which is
      // 15:00 UTC on 2 August 2016.
      EXPECT_EQ(appt.GetInt64(v.id), 131146236000000000LL);
      EXPECT_NE(n->Describe().find("PidLidAppointmentStartWhole"), std::string::npos);
    }
  }
  EXPECT_TRUE(saw_busy);
  EXPECT_TRUE(saw_start);
  // String-named properties keep their names.
  bool saw_keywords = false;
  // This searches the store's whole name table, not the properties of one message.
  for (const auto& n : store->named_properties().entries()) {
    if (n.is_string && n.name == "Keywords") saw_keywords = true;
  }
  EXPECT_TRUE(saw_keywords);
}

// Opens the two folders by ID, since a search by name would reach only the first. Equal names must
// not make them one folder.
TEST(Store, SiblingFoldersWithTheSameName) {
  ZORVANE_REQUIRE_SAMPLES();
  auto store = OpenSample("thirdparty-chunk.pst");
  ASSERT_TRUE(store);
  auto deleted = FindFolder(*store, {"Top of Personal Folders", "Deleted Items"});
  ASSERT_TRUE(deleted);
  auto ids = deleted->SubfolderIds();
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_NE((*ids)[0], (*ids)[1]);
  for (Nid id : *ids) {
    auto f = store->OpenFolder(id);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->name(), "SubInbox");
  }
}

TEST(Store, EveryReadableSampleReadsEndToEnd) {
  ZORVANE_REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    std::uint64_t folders;   // including the root
    std::uint64_t messages;  // normal, associated and embedded
  };
  const Case cases[] = {
      {"outlook-empty.pst", 6, 0},        {"outlook-sample1.pst", 7, 1},
      {"outlook-sample2-ansi.pst", 7, 1}, {"outlook-submessage.pst", 6, 2},
      {"thirdparty-chunk.pst", 19, 71},
  };
  for (const Case& c : cases) {
    auto store = OpenSample(c.file);
    ASSERT_TRUE(store);
    auto totals = ReadEverything(*store);
    ASSERT_TRUE(totals.ok()) << totals.message();
    EXPECT_EQ(totals->folders, c.folders) << c.file;
    EXPECT_EQ(totals->messages, c.messages) << c.file;
    // A successful result can still list damaged items, so the list is checked separately.
    EXPECT_TRUE(totals->damaged.empty()) << c.file << ": " << totals->damaged.front();
    // Warnings are checked after the full read, so those raised while reading count as well as
    // those from opening.
    EXPECT_TRUE(store->warnings().empty()) << c.file << ": " << store->warnings().front();
  }
}

// Whether `text` is non-empty UTF-8 made of printable characters (tabs and line breaks allowed).
bool IsReadableText(const std::string& text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the number of bytes that follow: 0xC3 >> 5 is 6, so one;
    // 0xE2 >> 4 is 14, so two; 0xF0 >> 3 is 30, so three. A stray continuation byte such as 0x80
    // matches none of these and gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // This also rejects a sequence cut off by the end of the text: a lone 0xC3 at index 0 needs
    // index 1, but the size is 1.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) return false;
    if (extra == 0 && c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
    for (int k = 1; k <= extra; ++k) {
      // Each following byte must have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80.
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

TEST(Store, DamagedHeaderFileIsReadFromItsIntactStructures) {
  ZORVANE_REQUIRE_SAMPLES();
  // Its header checksum does not match and the block B-tree root it names has since been
  // overwritten; the intact B-trees further on are found again, with warnings saying so.
  const std::string path = SamplePath("thirdparty-bad-header-crc.pst");
  auto store = Store::Open(path);
  ASSERT_TRUE(store.ok()) << store.message();
  std::string warnings;
  // The warnings are joined so that each search covers all of them, whatever their order, and a
  // failure prints the full list.
  for (const std::string& w : (*store)->warnings()) warnings += w + "\n";
  EXPECT_NE(warnings.find("header checksum mismatch"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("block index was rebuilt"), std::string::npos) << warnings;

  // Every folder's contents table matches its count, and every message opens with a subject
  // that is real text (a wrong block index would give garbage or errors).
  auto root = (*store)->OpenRootFolder();
  ASSERT_TRUE(root.ok()) << root.message();
  // Folders still to be visited are kept on a stack that starts with the root, so the root is part
  // of the folder count below.
  std::vector<Folder> pending{*root};
  std::size_t folders = 0;
  std::vector<std::string> seen;
  while (!pending.empty()) {
    // The folder is moved out first, because pop_back destroys the element that back() refers to.
    Folder folder = std::move(pending.back());
    pending.pop_back();
    ++folders;
    auto ids = folder.MessageIds(false);
    ASSERT_TRUE(ids.ok()) << ids.message();
    // The contents tables list no message; one was added without being listed (the write
    // that left the header stale), and is read with the folder its node names.
    EXPECT_EQ(folder.content_count(), 0) << folder.name();
    for (Nid id : *ids) {
      auto m = (*store)->OpenMessage(id);
      ASSERT_TRUE(m.ok()) << m.message();
      EXPECT_TRUE(IsReadableText(m->subject())) << folder.name() << ": " << m->subject();
      seen.push_back(folder.name() + "/" + m->subject() + " (" + m->message_class() + ")");
    }
    auto subfolders = folder.SubfolderIds();
    ASSERT_TRUE(subfolders.ok()) << subfolders.message();
    for (Nid id : *subfolders) {
      auto sub = (*store)->OpenFolder(id);
      ASSERT_TRUE(sub.ok()) << sub.message();
      EXPECT_TRUE(IsReadableText(sub->name()));
      pending.push_back(std::move(*sub));
    }
  }
  EXPECT_EQ(folders, 6u);
  // Comparing the whole list also catches extra messages and one read twice, not just a missing
  // one.
  EXPECT_EQ(seen, std::vector<std::string>{"folder/Task with attacment (IPM.Task)"});
  auto totals = ReadEverything(**store);
  ASSERT_TRUE(totals.ok()) << totals.message();
  EXPECT_TRUE(totals->damaged.empty()) << totals->damaged.front();
}

// Needs no sample files, so it runs even where the other tests of this group are skipped.
TEST(Store, MissingFileIsAnErrorNamingIt) {
  auto store = Store::Open("/nonexistent/folder/file.pst");
  ASSERT_FALSE(store.ok());
  EXPECT_NE(store.message().find("/nonexistent/folder/file.pst"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::pst
