// Mail sources staged into a PST and read back with our reader: what each message becomes
// (names, addresses, times, bodies in their charsets, attachments, state), where it goes
// (folder mapping of mbox, Maildir and folder trees), and that broken mail is kept and told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "pst/messaging/property_ids.h"
#include "pst/messaging/store.h"
#include "sources/base64.h"
#include "sources/mail_sources.h"

namespace zorvane::sources {
namespace {

// Tests drive the mail import end to end: a source file or folder is staged into a store, which is
// then opened through the reader and checked property by property, largely by raw MAPI property
// id. Stage calls StageSource, then Collect walks the folder tree and flattens it into Items that
// remember their folder path and damage text; tests find one by subject and open it. The Items
// point into the store owned by their Staged, so the Staged must outlive them. Other tests call
// the mbox splitter, the base64 decoder and the folder-name mappers directly, and the survey tests
// compare SurveySource with what Stage yields for the same path.
const std::string kCorpus = ZORVANE_SOURCE_DIR "/tests/sources/mail/corpus/mail";
const std::string kBroken = ZORVANE_SOURCE_DIR "/tests/sources/mail/broken";

// One staged message, held as a store pointer and node id and not as an open message. The pointer
// does not own the store, so an Item is usable only while the Staged it came from is alive.
struct Item {
  std::string folder;
  // Empty when the source's damage map has no entry for this message, so "" stands for undamaged
  // throughout the tests.
  std::string damage;
  const pst::Store* store = nullptr;
  pst::Nid nid = 0;
  // Opens the message anew on every call and dereferences the result at once, so nid must name a
  // message in this very store.
  pst::Message Open() const { return *store->OpenMessage(nid); }
};

// A staged source with its tree flattened. The store sits behind a pointer in `source`, so moving
// or returning a Staged leaves its address, and with it the pointers in `items`, unchanged.
struct Staged {
  StagedSource source;
  std::vector<Item> items;
  std::map<std::string, std::string> classes;  // folder path -> container class

  // Opens messages in walk order until one matches the full subject, prefix included. If two share
  // a subject the first one wins; if none does the result is null. The pointer leads into `items`,
  // so it lasts only as long as that vector is left alone.
  const Item* BySubject(const std::string& subject) const {
    for (const Item& item : items) {
      if (item.Open().subject() == subject) return &item;
    }
    return nullptr;
  }
};

// Walks depth first: a folder's own messages, then each subfolder with its whole tree. It returns
// void and fills `staged` because the ASSERT macros return without a value; a failure ends this
// level only, and the callers above carry on.
void Collect(Staged* staged, const pst::Folder& folder, const std::string& path) {
  const auto messages = folder.MessageIds(false);
  ASSERT_TRUE(messages.ok());
  for (pst::Nid nid : *messages) {
    // Damage is keyed by node id; a message without an entry gets the empty string.
    const auto found = staged->source.damage.find(nid);
    staged->items.push_back({path, found != staged->source.damage.end() ? found->second : "",
                             staged->source.store.get(), nid});
  }
  const auto children = folder.SubfolderIds();
  ASSERT_TRUE(children.ok());
  for (pst::Nid child : *children) {
    auto sub = staged->source.store->OpenFolder(child);
    ASSERT_TRUE(sub.ok());
    // The starting folder has the path "", so its children get no leading slash: "Work" first,
    // then "Work/Projects" one level down.
    const std::string sub_path = path.empty() ? sub->name() : path + "/" + sub->name();
    // Recorded before the descent and whether or not the folder holds messages, so `classes` also
    // lists the empty folders that `items` cannot show.
    staged->classes[sub_path] = sub->container_class();
    Collect(staged, *sub, sub_path);
  }
}

// Stages `path` and collects everything below the store's IPM subtree. It uses EXPECT, since
// ASSERT cannot return from a function with a result; on failure the caller gets a Staged without
// items, which is why many tests assert the item count before they index.
Staged Stage(const std::string& path) {
  Staged staged;
  auto source = StageSource(path);
  EXPECT_TRUE(source.ok()) << source.message();
  if (!source.ok()) return staged;
  // Has to happen before Collect, which reaches both the store and the damage map through
  // `staged`.
  staged.source = std::move(*source);
  const auto& store = *staged.source.store;
  // The walk starts at the IPM subtree, so folders elsewhere in the store are not collected, and
  // the subtree itself gets no entry in `classes`.
  auto top = store.OpenFolder(store.NidFromEntryId(*store.ipm_subtree_entry_id()));
  EXPECT_TRUE(top.ok());
  if (top.ok()) Collect(&staged, *top, "");
  return staged;
}

// A message without a plain text body reads as "", so a comparison with "" could not tell a
// missing body from an empty one.
std::string Body(const pst::Message& m) {
  return m.properties().GetString(pst::prop_id::kBody).value_or("");
}

// Names come in the order of AttachmentIds, so index n here and in the id list mean the same
// attachment.
std::vector<std::string> AttachmentNames(const pst::Message& m) {
  std::vector<std::string> names;
  const auto ids = m.AttachmentIds();
  for (pst::Nid id : *ids) names.push_back(m.OpenAttachment(id)->filename());
  return names;
}

// The Maildir message has no .eml ending and still counts as one, while a path that does not exist
// is reported as unknown and not as an error.
TEST(StagedSourceTest, KindsAreToldByContent) {
  EXPECT_EQ(DetectSourceKind(kCorpus + "/Lists.mbox"), SourceKind::kMbox);
  EXPECT_EQ(DetectSourceKind(kCorpus + "/emls/crlf.eml"), SourceKind::kEml);
  EXPECT_EQ(DetectSourceKind(kCorpus + "/maildir/cur/1614600000.1.host:2,S"), SourceKind::kEml);
  EXPECT_EQ(DetectSourceKind(kCorpus + "/maildir"), SourceKind::kFolder);
  EXPECT_EQ(DetectSourceKind(ZORVANE_SOURCE_DIR "/README.md"), SourceKind::kUnknown);
  EXPECT_EQ(DetectSourceKind(kCorpus + "/none"), SourceKind::kUnknown);
}

TEST(StagedSourceTest, MboxMessagesConvertAsOutlookFilesReceivedMail) {
  Staged staged = Stage(kCorpus + "/Lists.mbox");
  ASSERT_EQ(staged.items.size(), 4u);
  // The store keeps the file's full name, while the folder that receives the messages drops the
  // extension: "Lists.mbox" gives "Lists".
  EXPECT_EQ(staged.source.store->display_name(), "Lists.mbox");
  for (const Item& item : staged.items) {
    EXPECT_EQ(item.folder, "Lists");
    EXPECT_EQ(item.damage, "");
  }

  const Item* plain = staged.BySubject("Re: Plain hello");
  ASSERT_NE(plain, nullptr);
  const pst::Message m = plain->Open();
  const auto& p = m.properties();
  // Prefix and normalized subject put together give the full subject: "Re: " with its trailing
  // space, then "Plain hello".
  EXPECT_EQ(p.GetString(0x003D), "Re: ");               // prefix
  EXPECT_EQ(p.GetString(0x0E1D), "Plain hello");        // normalized subject
  EXPECT_EQ(p.GetString(0x5D02), "alice@example.org");  // sent representing SMTP
  EXPECT_EQ(p.GetString(0x0042), "Alice Example");
  EXPECT_EQ(p.GetString(0x0C1E), "SMTP");
  // Message ids keep their angle brackets.
  EXPECT_EQ(p.GetString(0x1035), "<plain-1@example.org>");
  EXPECT_EQ(p.GetString(0x1042), "<orig-0@example.com>");
  EXPECT_EQ(p.GetString(0x0E03), "Dan, the Man");  // display Cc
  // Delivery time from Received (10:00:05), submit time from Date (10:00:00).
  EXPECT_EQ(*p.GetInt64(0x0E06) - *p.GetInt64(0x0039), 5 * 10000000ll);
  // Only the lowest bit tells read from unread; the mask keeps other flags out of the comparison.
  EXPECT_EQ(*p.GetInt32(0x0E07) & 1, 1);  // Status: RO is read
  EXPECT_EQ(p.GetInt32(0x1081), 102);     // X-Status: A is answered
  EXPECT_NE(Body(m).find("From the top"), std::string::npos);
  // The mbox escape must be gone: the line arrives as "From", without the ">" put before it in the
  // file.
  EXPECT_EQ(Body(m).find(">From"), std::string::npos);
  auto recipients = m.Recipients();
  ASSERT_TRUE(recipients.ok());
  ASSERT_EQ(recipients->size(), 3u);
  // Recipients are checked by position: the first two, then the Cc one.
  EXPECT_EQ((*recipients)[0].GetString(0x3001), "Bob");
  EXPECT_EQ((*recipients)[1].GetString(0x39FE), "carol@example.com");
  EXPECT_EQ((*recipients)[2].GetInt32(0x0C15), 2);  // Cc

  const pst::Message alt = staged.BySubject("Grüße aus Köln")->Open();
  EXPECT_EQ(alt.properties().GetString(0x0042), "Jörg Müller");
  EXPECT_EQ(Body(alt), "Grüße aus Köln, für dich.");
  // 28591 is the Windows code page number of ISO-8859-1. The plain body compared above is UTF-8,
  // so the HTML and the text of one message can be in different charsets.
  EXPECT_EQ(alt.properties().GetInt32(0x3FDE), 28591);   // HTML kept in its declared charset
  EXPECT_EQ(alt.properties().GetInt32(0x0017), 2);       // Importance: high
  EXPECT_EQ(*alt.properties().GetInt32(0x0E07) & 1, 0);  // no state headers: unread

  const pst::Message report = staged.BySubject("Report with attachments")->Open();
  EXPECT_EQ(*report.properties().GetInt32(0x0E07) & 1, 1);  // X-Mozilla-Status read
  EXPECT_EQ(report.properties().GetInt32(0x1090), 2);       // ... and flagged
  const auto names = AttachmentNames(report);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1], "Résumé 2021.pdf");  // RFC 2231
  EXPECT_EQ(names[2], "däten.csv");        // RFC 2047 in a parameter
  const auto ids = *report.AttachmentIds();
  const auto image = *report.OpenAttachment(ids[0]);
  // The content id is stored bare, unlike the message ids above, which keep their brackets.
  EXPECT_EQ(image.properties().GetString(0x3712), "chart@example.com");
  EXPECT_EQ(image.properties().GetBool(0x7FFE), true);
  EXPECT_EQ(image.properties().GetString(0x370E), "image/png");
  EXPECT_EQ(image.data()->size, 70u);

  const pst::Message forward = staged.BySubject("Fwd: the original")->Open();
  EXPECT_EQ(Body(forward), "Привет из Москвы.");
  auto forward_ids = *forward.AttachmentIds();
  ASSERT_EQ(forward_ids.size(), 1u);
  const auto attached = *forward.OpenAttachment(forward_ids[0]);
  // An attached message becomes a message in its own right, with its own subject and body, and not
  // a file. The assertion guards the OpenEmbeddedMessage call after it.
  ASSERT_TRUE(attached.is_embedded_message());
  const auto inner = attached.OpenEmbeddedMessage();
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->subject(), "The original");
  EXPECT_EQ(Body(*inner), "Inner body.");
}

// Folder names are checked twice over: by staging a Maildir and a tree of .eml files, then by
// calling the two mapping functions on paths and label lists that the samples need not contain.
TEST(StagedSourceTest, FoldersAreMappedToOutlooksNames) {
  Staged maildir = Stage(kCorpus + "/maildir");
  // Maps subject to folder. Looking up an absent subject gives "", so a lost message fails its
  // comparison; two messages with one subject would share an entry, which the item count below
  // would reveal.
  std::map<std::string, std::string> where;
  for (const Item& item : maildir.items) where[item.Open().subject()] = item.folder;
  EXPECT_EQ(where["Seen in Maildir"], "Inbox");
  EXPECT_EQ(where["New in Maildir"], "Inbox");
  EXPECT_EQ(where["Sent from Maildir"], "Sent Items");
  EXPECT_EQ(where["Project plan"], "Work/Projects");
  EXPECT_EQ(maildir.items.size(), 4u);
  const auto seen = maildir.BySubject("Seen in Maildir")->Open().properties();
  EXPECT_EQ(*seen.GetInt32(0x0E07) & 1, 1);
  const auto fresh = maildir.BySubject("New in Maildir")->Open().properties();
  EXPECT_EQ(*fresh.GetInt32(0x0E07) & 1, 0);
  const auto sent = maildir.BySubject("Sent from Maildir")->Open().properties();
  EXPECT_EQ(sent.GetInt32(0x1081), 102);

  Staged tree = Stage(kCorpus + "/emls");
  where.clear();
  for (const Item& item : tree.items) where[item.Open().subject()] = item.folder;
  EXPECT_EQ(where["CRLF message"], "Inbox");
  EXPECT_EQ(where["Your receipt"], "Receipts");
  EXPECT_EQ(Body(tree.BySubject("Your receipt")->Open()), "Thank you for your order: € 12,50\n");

  // Well-known names are translated when they make up the whole path, so "Trash" becomes "Deleted
  // Items", but "Sent" below "Projects" stays as it is. The "[Gmail]" level is dropped before the
  // name under it is mapped, and "sent-mail" is not translated.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> paths = {
      {{"INBOX"}, {"Inbox"}},
      {{"sent-mail"}, {"sent-mail"}},
      {{"[Gmail]", "Sent Mail"}, {"Sent Items"}},
      {{"Trash"}, {"Deleted Items"}},
      {{"Spam"}, {"Junk E-mail"}},
      {{"Projects", "Sent"}, {"Projects", "Sent"}},
  };
  for (const auto& [in, out] : paths) EXPECT_EQ(MailFolderPath(in), out) << in[0];
  // A message can carry many labels but goes to one folder. "Trash" wins over "Work", and a label
  // such as "Work/Clients" wins over "Inbox" and is split at its slash. Labels such as
  // "Important", "Opened" and "Category Updates" choose nothing; when only such labels are present
  // the path is empty.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> labels = {
      {{"Inbox", "Important", "Work/Clients"}, {"Work", "Clients"}},
      {{"Opened", "Category Updates", "Inbox"}, {"Inbox"}},
      {{"Work", "Trash"}, {"Deleted Items"}},
      {{"Sent"}, {"Sent Items"}},
      {{"Archived", "Starred"}, {}},
  };
  for (const auto& [in, out] : labels) EXPECT_EQ(GmailLabelFolder(in), out) << in[0];
}

TEST(StagedSourceTest, ThunderbirdTreesAndGmailLabelsFindTheirFolders) {
  // This sample lies beside kCorpus and not inside it, so staging the whole of kCorpus, as the
  // survey test does, does not take it in.
  Staged thunderbird = Stage(kCorpus + "/../thunderbird");
  ASSERT_EQ(thunderbird.items.size(), 2u);
  EXPECT_EQ(thunderbird.BySubject("Thunderbird inbox")->folder, "Inbox");
  EXPECT_EQ(thunderbird.BySubject("On the list")->folder, "Inbox/Lists");
  EXPECT_TRUE(thunderbird.classes.contains("Deleted Items"));  // Trash: empty, with its index
  // The index file beside a mailbox must not turn into a folder of its own. `classes` is asked
  // here because a folder without messages leaves no trace in `items`.
  EXPECT_FALSE(thunderbird.classes.contains("Inbox.msf"));
  EXPECT_EQ(*thunderbird.BySubject("Thunderbird inbox")->Open().properties().GetInt32(0x0E07) & 1,
            1);
  EXPECT_EQ(*thunderbird.BySubject("On the list")->Open().properties().GetInt32(0x0E07) & 1, 0);

  Staged takeout = Stage(kCorpus + "/../takeout.mbox");
  ASSERT_EQ(takeout.items.size(), 3u);
  EXPECT_EQ(takeout.BySubject("Labelled for a client")->folder, "Work/Clients");
  EXPECT_EQ(takeout.BySubject("Sent from Gmail")->folder, "Sent Items");
  // Falls back to a folder named after the file without its extension, as "Lists" was.
  EXPECT_EQ(takeout.BySubject("Archived only")->folder, "takeout");
  EXPECT_EQ(*takeout.BySubject("Archived only")->Open().properties().GetInt32(0x0E07) & 1, 0);
  EXPECT_EQ(*takeout.BySubject("Sent from Gmail")->Open().properties().GetInt32(0x0E07) & 1, 1);
}

// Signed mail keeps a readable body and also carries the entire signed entity as one attachment,
// headers and boundaries included, because a signature covers exact bytes and could not be checked
// against rebuilt text.
TEST(StagedSourceTest, SmimeIsKeptWhole) {
  Staged signed_mail = Stage(kCorpus + "/../signed.eml");
  ASSERT_EQ(signed_mail.items.size(), 1u);
  const pst::Message s = signed_mail.items[0].Open();
  EXPECT_EQ(s.message_class(), "IPM.Note.SMIME.MultipartSigned");
  EXPECT_EQ(Body(s), "Signed text.");
  const auto s_ids = *s.AttachmentIds();
  ASSERT_EQ(s_ids.size(), 1u);
  const auto p7m = *s.OpenAttachment(s_ids[0]);
  EXPECT_EQ(p7m.filename(), "smime.p7m");
  EXPECT_EQ(p7m.properties().GetString(0x370E), "multipart/signed");
  const auto data = p7m.properties().GetBinary(0x3701);
  ASSERT_TRUE(data.has_value());
  // The bytes go into a string so that the start of the entity and a stretch across its first part
  // can be compared literally.
  const std::string entity(data->begin(), data->end());
  EXPECT_TRUE(entity.starts_with("Content-Type: multipart/signed;")) << entity;
  // The search spans the boundary, the part's header and its text in one piece, so a changed line
  // break or a rewritten header anywhere in that stretch fails.
  EXPECT_NE(
      entity.find("\n\n--sig\nContent-Type: text/plain; charset=utf-8\n\nSigned text.\n--sig"),
      std::string::npos)
      << entity;

  Staged encrypted = Stage(kCorpus + "/../encrypted.eml");
  ASSERT_EQ(encrypted.items.size(), 1u);
  const pst::Message e = encrypted.items[0].Open();
  EXPECT_EQ(e.message_class(), "IPM.Note.SMIME");
  const auto e_ids = *e.AttachmentIds();
  ASSERT_EQ(e_ids.size(), 1u);
  // Here the attachment holds decoded bytes, whereas the signed message above keeps its entity as
  // MIME text.
  const auto enveloped = e.OpenAttachment(e_ids[0])->properties().GetBinary(0x3701);
  ASSERT_TRUE(enveloped.has_value());
  EXPECT_EQ(enveloped->size(), 23u);  // the base64 decoded
}

// Damage has two signs that must appear together: a reason in the damage map and the untouched
// source attached as "original.eml". Each case expects both or neither, and the message itself
// arrives with its subject either way.
TEST(StagedSourceTest, BrokenMailIsKeptAndTold) {
  struct Case {
    std::string file;
    std::string subject;
    std::string damage;  // a piece of the reason, or "" for none
  };
  const std::vector<Case> cases = {
      {"missing_boundary.eml", "Missing boundary", "boundary"},
      {"unterminated.eml", "Unterminated multipart", "cut short"},
      {"eightbit_header.eml", "Café without charset", ""},
      {"nul.eml", "NUL bytes", "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Staged staged = Stage(kBroken + "/" + c.file);
    ASSERT_EQ(staged.items.size(), 1u);
    const pst::Message m = staged.items[0].Open();
    EXPECT_EQ(m.subject(), c.subject);
    const auto names = AttachmentNames(m);
    // True when the source was attached to the message; compared below with whether a reason was
    // expected.
    const bool kept = std::find(names.begin(), names.end(), "original.eml") != names.end();
    if (c.damage.empty()) {
      EXPECT_EQ(staged.items[0].damage, "");
      // A header with raw 8-bit text is read without being called damaged, so no copy of the
      // original may be added.
      EXPECT_FALSE(kept);
    } else {
      EXPECT_NE(staged.items[0].damage.find(c.damage), std::string::npos) << staged.items[0].damage;
      EXPECT_TRUE(kept);
    }
  }

  // An unescaped "From " in a body stays in it; a message cut off at the end is still copied.
  Staged tricky = Stage(kBroken + "/tricky.mbox");
  ASSERT_EQ(tricky.items.size(), 2u);
  const pst::Message first = tricky.BySubject("Unescaped From lines")->Open();
  EXPECT_NE(Body(first).find("From my point of view"), std::string::npos);
  EXPECT_NE(Body(first).find("(not after an empty line)\nEnd."), std::string::npos);
  // Postmark-like lines inside a body are ordinary text and must not be reported as damage.
  EXPECT_EQ(tricky.BySubject("Unescaped From lines")->damage, "");
  const Item* cut = tricky.BySubject("Truncated last message");
  ASSERT_NE(cut, nullptr);
  // Just some reason is required here, not a certain wording.
  EXPECT_NE(cut->damage, "");
  EXPECT_NE(Body(cut->Open()).find("Cut off in the mid\ndle of a line"), std::string::npos)
      << Body(cut->Open()) << cut->damage;
}

TEST(StagedSourceTest, FuzzFindingsStageWithoutFault) {
  // Each input once troubled a reader or reaches one of its guards; every message still arrives,
  // and whatever is damaged keeps its original.
  const std::map<std::string, std::size_t> inputs = {{"bad-encodings.eml", 1},
                                                     {"deep-multipart.eml", 1},
                                                     {"empty-messages.mbox", 3},
                                                     {"headers-only.eml", 1},
                                                     {"nested-messages.eml", 1}};
  // `count` is the exact number of messages expected, so one that is dropped, or split in two,
  // fails even when staging itself reports success.
  for (const auto& [name, count] : inputs) {
    SCOPED_TRACE(name);
    Staged staged = Stage(ZORVANE_SOURCE_DIR "/fuzz/regressions/mail/" + name);
    // EXPECT and not ASSERT, so the damage checks still run on whatever did arrive.
    EXPECT_EQ(staged.items.size(), count);
    for (const Item& item : staged.items) {
      // An undamaged message need not carry its original; the search below applies to damaged
      // ones.
      if (item.damage.empty()) continue;
      const auto names = AttachmentNames(item.Open());
      EXPECT_NE(std::find(names.begin(), names.end(), "original.eml"), names.end());
    }
  }
}

TEST(StagedSourceTest, MboxSplitterKeepsEveryByte) {
  // However the stream is cut into pieces, the same messages come out.
  const std::string mbox =
      "From a@b Mon Mar  8 10:00:00 2021\nSubject: one\n\n>From here\n\n"
      "From a@b Mon Mar  8 10:00:01 2021\r\nSubject: two\r\n\r\nbody\r\n\r\n"
      "From a@b Mon Mar  8 10:00:02 2021\nSubject: three\n\nno newline";
  // The postmark line is dropped, and so is the one line break that separates a message from the
  // next postmark: ">From here\n\n" comes out as "From here\n". Each message keeps its own kind of
  // line ending, and the last one ends without a break as it does in the input.
  const std::vector<std::string> expected = {"Subject: one\n\nFrom here\n",
                                             "Subject: two\r\n\r\nbody\r\n",
                                             "Subject: three\n\nno newline"};
  // Pieces of one byte cut through each postmark and each CRLF pair, while 1000 is longer than the
  // whole text and so feeds it in one call.
  for (std::size_t piece : {1u, 2u, 7u, 1000u}) {
    std::vector<std::string> got;
    MboxSplitter splitter([&](std::string&& m, std::uint64_t) {
      got.push_back(m);
      return Status::Ok();
    });
    for (std::size_t i = 0; i < mbox.size(); i += piece) {
      // substr stops at the end of the text, so the last piece may be shorter than the others.
      ASSERT_TRUE(splitter.Feed(std::string_view(mbox).substr(i, piece)).ok());
    }
    // Nothing follows the last message to mark its end, so it can be delivered only once Finish
    // says that no more bytes will come.
    ASSERT_TRUE(splitter.Finish().ok());
    EXPECT_EQ(got, expected) << "pieces of " << piece;
  }
}

TEST(StagedSourceTest, MboxSplitterTakesLongBodiesWholeAndTellsWhereEachEnds) {
  // Bodies of many lines, as the splitter takes them a run at a time: a "From " line after text
  // is body, an escaped one after text is unescaped, a line of ">" or of "\r" alone is kept,
  // and a buffer grown by one large message is used again for a small one.
  const std::string big(100000, 'x');
  const std::string first = "From a@b Mon Mar  8 10:00:00 2021\n";
  const std::string one = "Subject: one\n\nline 1\nline 2\nFrom here, not a postmark\n" + big +
                          "\n>From there\n>>From far\n>\n\rX\n\r\nlast line\n";
  // Starts with the empty line that separates the messages. It belongs to neither text, but the
  // first message's end offset counts it.
  const std::string second = "\nFrom a@b Mon Mar  8 10:00:01 2021\r\n";
  // "From me" follows a line of text directly and so stays in the body. Nothing comes after this
  // message, so its final "\r\n" is kept.
  const std::string two = "Subject: two\r\n\r\nbody 1\r\nbody 2\r\nFrom me\r\n";
  const std::string mbox = first + one + second + two;
  // Differs from the input in two lines: ">From there" loses its ">" and ">>From far" loses one of
  // two. The lone ">" and the stray "\r" are not escapes and pass through.
  const std::string one_out = "Subject: one\n\nline 1\nline 2\nFrom here, not a postmark\n" + big +
                              "\nFrom there\n>From far\n>\n\rX\n\r\nlast line\n";
  // Offsets count from the start of the stream, postmarks included. The first postmark is 34
  // bytes, so the first message ends at 34 + one.size() + 1, exactly where the next postmark
  // begins; the second ends with the input.
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {one_out, first.size() + one.size() + 1}, {two, mbox.size()}};
  for (std::size_t piece : {1u, 3u, 64u, 4096u, 1u << 20}) {
    std::vector<std::pair<std::string, std::uint64_t>> got;
    MboxSplitter splitter([&](std::string&& m, std::uint64_t end) {
      got.emplace_back(std::move(m), end);
      return Status::Ok();
    });
    for (std::size_t i = 0; i < mbox.size(); i += piece) {
      ASSERT_TRUE(splitter.Feed(std::string_view(mbox).substr(i, piece)).ok());
    }
    ASSERT_TRUE(splitter.Finish().ok());
    // Compared as a plain truth value, so a failure prints the piece size and not two texts of
    // more than 100000 bytes.
    EXPECT_TRUE(got == expected) << "pieces of " << piece;
  }
}

// Base64 of `data`, `width` characters a line (0: one line), lines ended by `eol`.
std::string Base64Of(std::string_view data, std::size_t width, const std::string& eol) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Each step turns three bytes into four characters.
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Reads zero beyond the end of the data, so a short last group is filled up with zero bits.
    const auto byte = [&](std::size_t at) {
      return at < data.size() ? static_cast<unsigned char>(data[at]) : 0u;
    };
    // For "AB" the 24 bits are 0x414200, whose four groups of six are 16, 20, 8 and 0: "QUI". The
    // fourth has no byte behind it, so "=" takes its place and the result is "QUI=".
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    text += kAlphabet[v >> 18 & 63];
    text += kAlphabet[v >> 12 & 63];
    text += i + 1 < data.size() ? kAlphabet[v >> 6 & 63] : '=';
    text += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
  }
  if (width == 0) return text + eol;
  std::string lines;
  // The last line may be shorter and still gets its ending. Empty data gives no lines at all here,
  // but a lone line ending when the width is 0.
  for (std::size_t at = 0; at < text.size(); at += width) lines += text.substr(at, width) + eol;
  return lines;
}

// Repeatable bytes that depend on nothing but size and seed. The unsigned arithmetic wraps around
// by definition, and each byte is taken from bits 16 to 23 of the running value.
std::string Noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// Reserves the upper bound for this length of text, lets the decoder write into it, then trims to
// the count it returns. Padding and line breaks make that count smaller than the bound.
std::string Decoded(std::string_view text) {
  std::string out(MaxBase64Decoded(text.size()), '\0');
  out.resize(DecodeBase64(text, reinterpret_cast<std::uint8_t*>(out.data())));
  return out;
}

TEST(StagedSourceTest, Base64IsDecodedWholeAndLeniently) {
  // Every length modulo 3 (so every kind of padding), in lines of any width, LF or CRLF.
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 58u, 1000u, 65537u}) {
    const std::string data = Noise(size, static_cast<unsigned>(size));
    // 77 is not a multiple of four, so its lines break in the middle of a group and the decoder
    // has to carry bits over a line end.
    for (std::size_t width : {0u, 4u, 76u, 77u}) {
      for (const char* eol : {"\n", "\r\n"}) {
        EXPECT_EQ(Decoded(Base64Of(data, width, eol)), data)
            << size << " bytes, lines of " << width;
      }
    }
  }
  // Characters outside the alphabet are skipped, and "=" closes the group in progress without
  // ending the input. In "QUJ=RA==", "QUJ" holds 18 bits and gives "AB", the two spare bits are
  // dropped at "=", and "RA" then gives "D". A lone "Q" has just six bits, too few for a byte.
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QUI", "AB"},
      {"Q", ""},
      {"", ""},
      {"QQ==QUI=", "AAB"},
      {"=QUJD", "ABC"},
      {"Q U\r\nJ\tD", "ABC"},
      {"QU*J!D-", "ABC"},
      {"QUJD\n=\n", "ABC"},
      {"QUJ=RA==", "ABD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.text), c.bytes) << c.text;
}

TEST(StagedSourceTest, PartsDecodeWhateverTheirTransferEncoding) {
  // Parts read in place (7bit, 8bit, binary), base64 decoded from the message's own bytes
  // (small and large, LF and CRLF, any line width), quoted-printable, and a part of an attached
  // message: each attachment holds exactly the bytes sent.
  const std::string small = Noise(3001, 1), large = Noise(300001, 2), inner = Noise(5000, 3);
  auto message = [&](const std::string& eol) {
    // 0xE9 and 0xE8, each followed by ASCII here, are not valid UTF-8, so an attachment passed
    // through a charset conversion would no longer match. Neither a space nor "m" is a hex digit,
    // so each escape ends where it should.
    const std::string eight = "caf\xE9 cr\xE8me" + eol + "second line" + eol;
    // Writes a boundary, the headers and the body, but no closing boundary; whatever is appended
    // next ends the part.
    auto part = [&](const std::string& name, const std::string& encoding, const std::string& body) {
      return "--b" + eol + "Content-Type: application/octet-stream; name=\"" + name + "\"" + eol +
             "Content-Disposition: attachment; filename=\"" + name + "\"" + eol +
             "Content-Transfer-Encoding: " + encoding + eol + eol + body;
    };
    // The subject is the length of the line ending, "1" or "2", from which the checking loop later
    // picks the ending it has to expect.
    std::string m = "From: a@example.com" + eol + "Subject: " + std::to_string(eol.size()) + eol +
                    "MIME-Version: 1.0" + eol + "Content-Type: multipart/mixed; boundary=\"b\"" +
                    eol + eol + "--b" + eol + "Content-Type: text/plain" + eol + eol + "text" + eol;
    m += part("small.bin", "base64", Base64Of(small, 76, eol));
    m += part("large.bin", "base64", Base64Of(large, 64, eol));
    m += part("eight.txt", "8bit", eight);
    m += part("seven.txt", "7bit", "plain" + eol + "text" + eol);
    // The "=" at the end of the line is a soft break and vanishes with its line ending, so the
    // decoded text is a single line.
    m += part("quoted.txt", "quoted-printable", "caf=E9 =" + eol + "cr=E8me" + eol);
    // The attached message is a multipart of its own with boundary "i", which must be closed
    // before the outer "b" is.
    m += "--b" + eol + "Content-Type: message/rfc822" + eol + eol + "From: c@example.com" + eol +
         "Subject: inner" + eol + "MIME-Version: 1.0" + eol +
         "Content-Type: multipart/mixed; boundary=\"i\"" + eol + eol + "--i" + eol +
         "Content-Type: application/octet-stream" + eol +
         "Content-Disposition: attachment; filename=\"inner.bin\"" + eol +
         "Content-Transfer-Encoding: base64" + eol + eol + Base64Of(inner, 76, eol) + "--i--" +
         eol + "--b--" + eol;
    return m;
  };
  const std::string folder = ::testing::TempDir() + "/encodings";
  // The temporary directory can outlive a run, and a file left there would be staged as well and
  // upset the count of three.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before Stage reads them. Binary mode keeps both kinds of line ending as written.
  std::ofstream(folder + "/lf.eml", std::ios::binary) << message("\n");
  std::ofstream(folder + "/crlf.eml", std::ios::binary) << message("\r\n");
  std::ofstream(folder + "/mail.mbox", std::ios::binary)
      << "From a@b Mon Mar  8 10:00:00 2021\n" + message("\n");
  const Staged staged = Stage(folder);
  ASSERT_EQ(staged.items.size(), 3u);
  for (const Item& item : staged.items) {
    const pst::Message m = item.Open();
    SCOPED_TRACE(item.folder + ", line breaks of " + m.subject());
    EXPECT_EQ(item.damage, "");
    EXPECT_EQ(Body(m).substr(0, 4), "text");
    // Attachment bytes by file name. A missing attachment reads as "" below and so fails its
    // comparison.
    std::map<std::string, std::string> data;
    const auto ids = *m.AttachmentIds();
    for (pst::Nid id : ids) {
      const auto a = *m.OpenAttachment(id);
      // The attached message has no bytes of its own to compare; its single attachment is opened
      // one level down and stored under "inner".
      if (a.is_embedded_message()) {
        const auto embedded = *a.OpenEmbeddedMessage();
        const auto inner_ids = *embedded.AttachmentIds();
        ASSERT_EQ(inner_ids.size(), 1u);
        const auto bytes = embedded.OpenAttachment(inner_ids[0])->properties().GetBinary(0x3701);
        data["inner"] = bytes ? std::string(bytes->begin(), bytes->end()) : "";
        continue;
      }
      const auto bytes = a.properties().GetBinary(0x3701);
      data[a.filename()] = bytes ? std::string(bytes->begin(), bytes->end()) : "";
    }
    // The line break before a boundary belongs to the boundary.
    const std::string eol = m.subject() == "2" ? "\r\n" : "\n";
    // The random parts are compared as truth values, so a mismatch does not print up to 300001
    // binary bytes.
    EXPECT_TRUE(data["small.bin"] == small);
    EXPECT_TRUE(data["large.bin"] == large);
    EXPECT_TRUE(data["inner"] == inner);
    EXPECT_EQ(data["eight.txt"], "caf\xE9 cr\xE8me" + eol + "second line");
    EXPECT_EQ(data["seven.txt"], "plain" + eol + "text");
    EXPECT_EQ(data["quoted.txt"], "caf\xE9 cr\xE8me");
  }
}

// TMPDIR is pointed at an empty folder for the length of the test, so a temporary file left there
// by either staging run would be seen.
TEST(StagedSourceTest, StagingLeavesNothingBehindAndCanBeStopped) {
  const std::string scratch = ::testing::TempDir() + "/staging-tmp";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the text getenv returned; afterwards `old` is used
  // just to tell whether the variable was set.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", scratch.c_str(), 1);
  // Both start at 0, so their being equal proves little by itself; the comparison with the file
  // size shows that progress was reported up to the end.
  std::uint64_t last = 0, total = 0;
  auto done = StageSource(kCorpus + "/Lists.mbox", [&](std::uint64_t d, std::uint64_t t) {
    last = d;
    total = t;
    return true;
  });
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(last, total);
  EXPECT_EQ(total, std::filesystem::file_size(kCorpus + "/Lists.mbox"));
  // A callback that returns false stops the run, which then comes back as an error with a message
  // and not as a partly filled store.
  auto stopped =
      StageSource(kCorpus + "/Lists.mbox", [](std::uint64_t, std::uint64_t) { return false; });
  EXPECT_FALSE(stopped.ok());
  EXPECT_NE(stopped.message().find("stopped"), std::string::npos);
  // Checked while `done` still holds its store, so even a staged source in use may have no entry
  // in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
  // A variable that was not set is removed again, since an empty value would not be the same
  // state.
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(StagedSourceTest, SubjectsSplitIntoEncodedWordsComeOutWhole) {
  // As Python's email package and many mailers fold a long subject: base64 words with padding
  // (the second one on a line of its own), a character split across two words, Q words.
  const struct {
    // The raw header value; a line break followed by a space continues the header on the next
    // line.
    const char* header;
    // White space between two encoded words is dropped, fold included, but a space next to plain
    // text stays: hence one unbroken word between "review " and " #4600".
    const char* subject;
  } cases[] = {
      {"review =?utf-8?b?0KDRg9GB0YE=?=\n =?utf-8?b?0LrQuNC5?= #4600", "review Русский #4600"},
      {"=?utf-8?b?0KDRg9E=?= =?utf-8?b?gdGB0LrQuNC5?=", "Русский"},
      {"=?iso-8859-1?q?caf=E9?= =?iso-8859-1?b?IGNy6G1l?=", "café crème"},
      {"plain words only", "plain words only"},
  };
  const std::string folder = ::testing::TempDir() + "/subjects";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Files are named by index, as the header text would not do for a file name.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::ofstream(folder + "/" + std::to_string(i) + ".eml")
        << "From: a@example.com\nSubject: " << cases[i].header << "\nMessage-ID: <" << i
        << "@x>\n\nbody\n";
  }
  Staged staged = Stage(folder);
  for (const auto& c : cases) {
    // Found by exact subject. Where a character is split across two words, their bytes have to be
    // joined before the charset is applied, since neither half is a character alone.
    EXPECT_NE(staged.BySubject(c.subject), nullptr) << c.header;
  }
  std::filesystem::remove_all(folder);
}

TEST(SourceSurveyTest, FindsTheFoldersAndCountsThatStagingMakes) {
  // The survey walks a source without converting it; what it counts must be what staging then
  // makes, folder by folder (Gmail labels, Thunderbird trees, Maildir++ and PIM files included).
  const std::string corpus = ZORVANE_SOURCE_DIR "/tests/sources/mail/corpus";
  const std::string pim = ZORVANE_SOURCE_DIR "/tests/sources/pim/data";
  for (const std::string& path :
       {kCorpus + "/Lists.mbox", kCorpus + "/maildir", kCorpus + "/emls", kCorpus,
        corpus + "/takeout.mbox", corpus + "/thunderbird", corpus + "/signed.eml", kBroken,
        pim + "/google.ics", pim + "/apple.vcf", pim}) {
    SCOPED_TRACE(path);
    auto survey = SurveySource(path);
    ASSERT_TRUE(survey.ok()) << survey.message();
    const Staged staged = Stage(path);
    // Items per folder path, from staging and from the survey.
    std::map<std::string, std::uint64_t> made, counted;
    // Entered with 0 first, so folders without messages take part in the comparison.
    for (const auto& [folder, _] : staged.classes) made[folder] = 0;
    for (const Item& item : staged.items) ++made[item.folder];
    std::uint64_t total = 0;
    for (const SourceSurvey::Folder& folder : survey->folders) {
      std::string name;
      // Joined with "/" just as Collect builds its paths, or the two maps could not be equal.
      for (const std::string& part : folder.path) name += (name.empty() ? "" : "/") + part;
      // A path listed twice would overwrite its count here while `total` adds both, so the sum is
      // checked separately below.
      counted[name] = folder.items;
      total += folder.items;
    }
    // Every new store has its Deleted Items; a source need not fill it.
    if (made["Deleted Items"] == 0 && !counted.contains("Deleted Items")) {
      // The lookup in the condition has itself added a zero entry if there was none; this removes
      // it along with a real but empty folder.
      made.erase("Deleted Items");
    }
    EXPECT_EQ(counted, made);
    // The survey's own total must match both the staged messages and the sum over its folders.
    EXPECT_EQ(survey->items, staged.items.size());
    EXPECT_EQ(total, survey->items);
    EXPECT_EQ(survey->skipped, staged.source.skipped);
  }
}

// The survey has to fail on the same inputs as staging and follow the same progress rules, so a
// caller can treat both alike.
TEST(SourceSurveyTest, RefusesWhatStagingRefusesAndCanBeStopped) {
  auto unknown = SurveySource(ZORVANE_SOURCE_DIR "/README.md");
  ASSERT_FALSE(unknown.ok());
  // The message names the file, so a user who passed several sources can tell which was refused.
  EXPECT_NE(unknown.message().find("README.md"), std::string::npos);
  EXPECT_FALSE(SurveySource(kCorpus + "/none").ok());
  std::uint64_t last = 0, total = 0;
  auto read = SurveySource(kCorpus + "/Lists.mbox", [&](std::uint64_t d, std::uint64_t t) {
    last = d;
    total = t;
    return true;
  });
  ASSERT_TRUE(read.ok());
  // The last report must reach the full file size, although the survey converts nothing.
  EXPECT_EQ(last, std::filesystem::file_size(kCorpus + "/Lists.mbox"));
  EXPECT_EQ(total, last);
  // Returning false ends the survey with an error that contains "stopped", the same word that
  // staging uses.
  auto stopped =
      SurveySource(kCorpus + "/Lists.mbox", [](std::uint64_t, std::uint64_t) { return false; });
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.message().find("stopped"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::sources
