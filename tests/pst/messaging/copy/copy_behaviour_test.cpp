// The copy API itself: new and replaced items, counts, errors, durability, volume and size.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/sha1.h"
#include "cli/write_commands.h"
#include "copy_support.h"
#include "platform/fault_file_system.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/pst_check.h"
#include "tests/support/generate.h"
#include "tests/support/readers.h"
#include "tests/support/samples.h"
#include "tests/support/scratch.h"

namespace zorvane::pst {
namespace {

using cli::Sha1;
using testing::CopyWholeStore;
using zorvane::testing::Generate;
using zorvane::testing::TestFolder;

// Creates an empty store named "Target", whatever name the options carry. A failed creation is
// recorded as a test failure and gives null; it uses EXPECT because a gtest ASSERT returns without
// a value and cannot stand in a function that returns one.
std::unique_ptr<PstWriter> NewTarget(const std::string& path, PstCreateOptions options = {}) {
  options.display_name = "Target";
  auto writer = PstWriter::Create(path, options);
  EXPECT_TRUE(writer.ok()) << writer.message();
  return writer.ok() ? std::move(*writer) : nullptr;
}

// Hands on the pointer without taking ownership. The callers declare the file system before the
// source and the target, so it is destroyed after both.
PstCreateOptions OnFileSystem(platform::FileSystem* fs) {
  PstCreateOptions options;
  options.file_system = fs;
  return options;
}

// A source of two messages in one folder, their attachments 3 MB in all.
std::string TwoMessagesWithAttachments(const TestFolder& scratch) {
  cli::GenerateOptions options;
  options.messages = 2;
  options.folders = 1;
  options.attachments_mb = 3;
  options.out_path = scratch / "source.pst";
  return Generate(options);
}

// Walks the tree depth first: a folder's own messages, then those of each subfolder, so two walks
// of an unchanged store list them in the same order. Associated messages are left out, as
// MessageIds(false) does not list them. Precondition: the folders and messages listed can be
// opened, since the results are dereferenced directly.
std::vector<Message> AllMessages(const Store& store, const Folder& folder) {
  std::vector<Message> out;
  const auto messages = folder.MessageIds(false);
  const auto subfolders = folder.SubfolderIds();
  for (Nid id : *messages) out.push_back(*store.OpenMessage(id));
  for (Nid id : *subfolders) {
    auto more = AllMessages(store, *store.OpenFolder(id));
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Takes the two-step way: AddMessage makes an item in the folder, then CopyMessageInto replaces
// that item's content with the source message's.
TEST(CopyMessage, AddThenCopyIntoGivesOneItemWithTheSourceContent) {
  ZORVANE_REQUIRE_SAMPLES();
  TestFolder scratch;
  auto source = Store::Open(zorvane::testing::SamplePath("outlook-dist-list.pst"));
  ASSERT_TRUE(source.ok()) << source.message();
  auto messages = AllMessages(**source, *(*source)->OpenRootFolder());
  ASSERT_FALSE(messages.empty());

  auto target = NewTarget(scratch.File("t.pst"));
  auto folder = target->CreateFolder(target->ipm_subtree(), "Items");
  ASSERT_TRUE(folder.ok());
  for (const Message& m : messages) {
    // The class given here is a placeholder. The copy must overwrite it, and an item that kept it
    // in place of another class would upset the comparison of classes below.
    auto added = AddMessage(*target, *folder, "IPM.Note");
    ASSERT_TRUE(added.ok()) << added.message();
    ASSERT_TRUE(CopyMessageInto(m, *target, *added).ok());
  }
  ASSERT_TRUE(target->Close().ok());

  auto copy = Store::Open(scratch.File("t.pst"));
  ASSERT_TRUE(copy.ok()) << copy.message();
  auto items = (*copy)->OpenFolder(*folder);
  ASSERT_TRUE(items.ok());
  // The folder's stored count and the messages it lists are looked at separately. Both must show
  // one item per source message, not one for the add and another for the copy.
  EXPECT_EQ(items->content_count(), static_cast<int>(messages.size()));
  auto ids = items->MessageIds(false);
  ASSERT_EQ(ids->size(), messages.size());
  // Multisets compare the classes without regard to order, yet still require each class to occur
  // as often as before.
  std::multiset<std::string> classes_before, classes_after;
  for (const Message& m : messages) classes_before.insert(m.message_class());
  for (Nid id : *ids) classes_after.insert((*copy)->OpenMessage(id)->message_class());
  EXPECT_EQ(classes_before, classes_after);  // a contact stays a contact
  EXPECT_TRUE(CheckPst(scratch.File("t.pst"), {.strict = true}).empty());
}

// A damaged source whose recipient table has a PtypNull column (readers reject such a table):
// the copy keeps the recipient and leaves that column out; a message written with such a
// recipient value leaves it out of its table too.
TEST(CopyMessage, TablesGetNoColumnOfATypeReadersReject) {
  TestFolder scratch;
  // The low half of a tag is the property type, here 0x0001 for PtypNull, and the high half,
  // 0x5FF6, is the property ID.
  constexpr PropertyTag kNullTag = 0x5FF60001;
  {
    auto source = NewTarget(scratch.File("s.pst"));
    // The first message is put together from tables and nodes directly, because WriteNewMessage
    // leaves such a column out and so could not produce the damaged source.
    NodeDatabaseWriter& db = source->database();
    auto schema = TableSchema::FromTags({0x3001001F, 0x0C150003, kNullTag});
    ASSERT_TRUE(schema.ok()) << schema.message();
    std::vector<TableRowCells> rows(1);
    // One recipient, Ann, with her name in UTF-16. The null cell carries no bytes, but its tag is
    // in the schema, and so the table has the column.
    rows[0] = {{kTagLtpRowId, {0, 0, 0, 0}},
               {kTagLtpRowVersion, {1, 0, 0, 0}},
               {0x3001001F, {'A', 0, 'n', 0, 'n', 0}},
               {0x0C150003, {1, 0, 0, 0}},
               {kNullTag, {}}};
    auto table = WriteTableContext(&db, *schema, rows);
    ASSERT_TRUE(table.ok()) << table.message();
    PropertyBag message;
    message.SetString(prop_id::kMessageClass, "IPM.Note");
    message.SetString(prop_id::kSubject, "null column");
    // The recipient table hangs below its message as a subnode with a fixed node ID. It has to be
    // written before the message's property context, which takes the table's data and subnode IDs
    // in this entry.
    const SubnodeEntry recipients[] = {{format::kNidRecipientTable, table->data, table->subnodes}};
    auto contents = WritePropertyContext(&db, message, recipients);
    ASSERT_TRUE(contents.ok()) << contents.message();
    const Nid nid = source->NewMessageNid(false);
    ASSERT_TRUE(source->PutMessage(source->ipm_subtree(), nid, *contents, false, {}).ok());

    // The second message takes the ordinary way, with the null value set on its recipient, so that
    // the writer itself has to leave the column out.
    NewMessage written;
    written.properties.SetString(prop_id::kMessageClass, "IPM.Note");
    written.recipients.emplace_back();
    written.recipients.back().SetString(prop_id::kDisplayName, "Bo");
    written.recipients.back().Set(kNullTag, {});
    ASSERT_TRUE(WriteNewMessage(*source, source->ipm_subtree(), written).ok());
    ASSERT_TRUE(source->Close().ok());
  }
  auto source = Store::Open(scratch.File("s.pst"));
  ASSERT_TRUE(source.ok()) << source.message();
  const std::string copy_path = scratch.File("t.pst");
  StoreCopyResult copied = CopyWholeStore(**source, copy_path);
  EXPECT_EQ(copied.messages, 2u);
  // The text after << is evaluated only when the expectation fails, so front() is reached only
  // when the list has an entry.
  EXPECT_TRUE(copied.failures.empty()) << copied.failures.front();
  const auto problems = CheckPst(copy_path, {.strict = true});
  EXPECT_TRUE(problems.empty()) << problems.front();
  auto copy = Store::Open(copy_path);
  ASSERT_TRUE(copy.ok()) << copy.message();
  // The column is to go, not the row: Ann from the first message and Bo from the second make two.
  // A copier that dropped the whole table on meeting the null column would leave one.
  std::size_t recipients = 0;
  for (const Message& m : AllMessages(**copy, *(*copy)->OpenFolder((*copy)->NidFromEntryId(
                                                  *(*copy)->ipm_subtree_entry_id())))) {
    auto ids = m.Recipients();
    ASSERT_TRUE(ids.ok()) << ids.message();
    recipients += ids->size();
  }
  EXPECT_EQ(recipients, 2u);
}

// Whatever the reader lists the copier takes: folders nested 400 deep and messages embedded 20
// deep (deeper than the copier once allowed) are copied whole.
TEST(CopyMessage, TakesEveryFolderAndEmbeddedMessageTheReaderLists) {
  TestFolder scratch;
  constexpr int kFolderDepth = 400;
  constexpr int kEmbeddingDepth = 20;
  // Both depths must stay under the format's limits. Should a limit be lowered, the build stops
  // here instead of the test failing as if the copier had lost something.
  static_assert(kFolderDepth < format::limits::kMaxFolderDepth);
  static_assert(kEmbeddingDepth < format::limits::kMaxEmbeddingDepth);
  {
    auto source = NewTarget(scratch.File("s.pst"));
    Nid folder = source->ipm_subtree();
    // Each new folder becomes the parent of the next, so after the loop the variable names the
    // deepest one, and the message goes there.
    for (int depth = 0; depth < kFolderDepth; ++depth) {
      auto child = source->CreateFolder(folder, "level " + std::to_string(depth));
      ASSERT_TRUE(child.ok()) << child.message();
      folder = *child;
    }
    NewMessage top;
    NewMessage* m = &top;
    // Fills the messages from the outside in. The bound is inclusive: depths 0 to 20 make 21
    // messages joined by 20 attachments, with m on the one being filled.
    for (int depth = 0; depth <= kEmbeddingDepth; ++depth) {
      m->properties.SetString(prop_id::kMessageClass, "IPM.Note");
      m->properties.SetString(prop_id::kSubject, "depth " + std::to_string(depth));
      // The innermost message gets its properties but no attachment, which is what ends the walk
      // over the copy further down.
      if (depth == kEmbeddingDepth) break;
      m->attachments.emplace_back();
      m->attachments.back().properties.SetInt32(prop_id::kAttachMethod, 5);
      m->attachments.back().embedded = std::make_unique<NewMessage>();
      // The embedded message lives on the heap and belongs to its attachment, so m stays valid
      // even if the attachment list moves its elements.
      m = m->attachments.back().embedded.get();
    }
    ASSERT_TRUE(WriteNewMessage(*source, folder, top).ok());
    ASSERT_TRUE(source->Close().ok());
  }
  auto source = Store::Open(scratch.File("s.pst"));
  ASSERT_TRUE(source.ok()) << source.message();
  StoreCopyResult copied = CopyWholeStore(**source, scratch.File("t.pst"));
  EXPECT_TRUE(copied.failures.empty()) << copied.failures.front();
  // Embedded messages belong to the message that carries them, so the 21 levels count as one.
  EXPECT_EQ(copied.messages, 1u);
  // A lower bound, because the store has folders besides the 400 made here, the IPM subtree among
  // them.
  EXPECT_GE(copied.folders, static_cast<std::uint64_t>(kFolderDepth));
  auto copy = Store::Open(scratch.File("t.pst"));
  ASSERT_TRUE(copy.ok()) << copy.message();
  const std::vector<Message> messages = AllMessages(
      **copy, *(*copy)->OpenFolder((*copy)->NidFromEntryId(*(*copy)->ipm_subtree_entry_id())));
  ASSERT_EQ(messages.size(), 1u);
  int depth = 0;
  // Steps down through the copy, holding one message at a time. Each subject must match its depth,
  // so a level that was skipped or repeated shows at once.
  std::optional<Message> m = messages[0];
  while (m) {
    EXPECT_EQ(m->subject(), "depth " + std::to_string(depth));
    auto attachments = m->AttachmentIds();
    ASSERT_TRUE(attachments.ok()) << attachments.message();
    if (attachments->empty()) break;
    auto a = m->OpenAttachment(attachments->front());
    ASSERT_TRUE(a.ok()) << a.message();
    auto embedded = a->OpenEmbeddedMessage();
    ASSERT_TRUE(embedded.ok()) << embedded.message();
    // The opened message is a local of this pass, so it is moved into m before the pass ends.
    m.emplace(std::move(*embedded));
    ++depth;
  }
  // A chain cut short also leaves the loop by its break, without an error. Only this count shows
  // that the walk got down to the last level.
  EXPECT_EQ(depth, kEmbeddingDepth);
}

TEST(CopyMessage, AnEmptyNewItemIsAValidMessage) {
  TestFolder scratch;
  auto target = NewTarget(scratch.File("t.pst"));
  auto added = AddMessage(*target, target->ipm_subtree(), "IPM.Note");
  ASSERT_TRUE(added.ok()) << added.message();
  ASSERT_TRUE(target->Close().ok());
  auto problems = CheckPst(scratch.File("t.pst"), {.strict = true});
  EXPECT_TRUE(problems.empty()) << problems.front();
  auto store = Store::Open(scratch.File("t.pst"));
  auto message = (*store)->OpenMessage(*added);
  ASSERT_TRUE(message.ok()) << message.message();
  EXPECT_EQ(message->message_class(), "IPM.Note");
  // The test sets none of these, so finding them shows that AddMessage supplies them for an item
  // nobody has filled in yet.
  for (std::uint16_t id :
       {prop_id::kMessageFlags, prop_id::kMessageSize, prop_id::kMessageStatus,
        prop_id::kCreationTime, prop_id::kLastModificationTime, prop_id::kSearchKey}) {
    EXPECT_NE(message->properties().Find(id), nullptr) << std::hex << id;
  }
}

TEST(CopyMessage, ErrorsNameTheFileAndWhatFailed) {
  ZORVANE_REQUIRE_SAMPLES();
  TestFolder scratch;
  auto source = Store::Open(zorvane::testing::SamplePath("outlook-sample1.pst"));
  auto messages = AllMessages(**source, *(*source)->OpenRootFolder());
  // Exactly one message is expected, and the cases below use it by index.
  ASSERT_EQ(messages.size(), 1u);
  auto target = NewTarget(scratch.File("t.pst"));
  struct Case {
    const char* what;
    Status status;
  };
  // The calls run while the array is being built, in the order written and on the same open
  // target; the loop afterwards only looks at their results.
  const Case cases[] = {
      {"unknown folder", CopyMessage(messages[0], *target, 0x12345).status()},
      {"search folder", CopyMessage(messages[0], *target, 0x2223).status()},
      {"add to unknown folder", AddMessage(*target, 0x4242, "IPM.Note").status()},
      {"copy into a folder", CopyMessageInto(messages[0], *target, target->ipm_subtree())},
      {"copy into nothing", CopyMessageInto(messages[0], *target, 0x200024)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.status.ok()) << c.what;
    // The caller may have several files open, so the text must contain the path of the target that
    // refused the call.
    EXPECT_NE(c.status.message().find(scratch.File("t.pst")), std::string::npos)
        << c.what << ": " << c.status.message();
  }
  // Five refused calls in a row must leave the target able to close, and nothing half-written in
  // it for the strict check to find.
  ASSERT_TRUE(target->Close().ok());
  EXPECT_TRUE(CheckPst(scratch.File("t.pst"), {.strict = true}).empty());
}

// A source read from the intact B-trees found after its header went stale: the message that
// no contents table listed is copied into its folder, and the copy is a sound file.
TEST(CopyMessage, SourceWithADamagedHeaderIsCopiedWhole) {
  ZORVANE_REQUIRE_SAMPLES();
  TestFolder scratch;
  auto source = Store::Open(zorvane::testing::SamplePath("thirdparty-bad-header-crc.pst"));
  ASSERT_TRUE(source.ok()) << source.message();
  const std::string copy_path = scratch.File("copy.pst");
  StoreCopyResult copied = CopyWholeStore(**source, copy_path);
  EXPECT_TRUE(copied.failures.empty()) << copied.failures.front();
  EXPECT_EQ(copied.messages, 1u);
  EXPECT_TRUE(CheckPst(copy_path, {.strict = true}).empty())
      << CheckPst(copy_path, {.strict = true}).front();
  auto copy = Store::Open(copy_path);
  ASSERT_TRUE(copy.ok()) << copy.message();
  // The source's damage must not travel with the message: the copy opens without a warning.
  EXPECT_TRUE((*copy)->warnings().empty());
  std::vector<std::string> subjects;
  for (const Message& m : AllMessages(**copy, *(*copy)->OpenRootFolder())) {
    subjects.push_back(m.subject());
  }
  // Spelled as in the sample; correcting the word would break the comparison.
  EXPECT_EQ(subjects, std::vector<std::string>{"Task with attacment"});
}

// A failed copy keeps the cause's code, not only its text: the run ends a source that changed
// under it and ends the run on a full disk, and tells these apart from a damaged item.
TEST(CopyMessage, AFailedCopyKeepsItsCause) {
  TestFolder scratch;
  const std::string source_path = TwoMessagesWithAttachments(scratch);
  struct Case {
    const char* what;
    platform::Fault::Kind fault;
    StatusCode code;
  };
  // The first two faults strike a read and the last a write. Each must come out of CopyMessage
  // with a code of its own.
  const Case cases[] = {
      {"source shrinks", platform::Fault::Kind::kShrink, StatusCode::kChanged},
      {"source unreadable", platform::Fault::Kind::kReadError, StatusCode::kIOError},
      {"disk full", platform::Fault::Kind::kNoSpace, StatusCode::kNoSpace},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so its counters and its fault start afresh. Source and target both
    // run through it.
    platform::FaultInjectingFileSystem fs(&platform::FileSystem::Default());
    auto source = Store::Open(source_path, &fs);
    ASSERT_TRUE(source.ok()) << source.message();
    // Opened and listed before the fault is set, so the failure falls in the copying and not in
    // the preparation.
    std::vector<Message> messages = AllMessages(**source, *(*source)->OpenRootFolder());
    ASSERT_FALSE(messages.empty());
    auto target = NewTarget(scratch.File("t" + std::to_string(n++) + ".pst"), OnFileSystem(&fs));
    ASSERT_NE(target, nullptr);
    const bool on_write = c.fault == platform::Fault::Kind::kNoSpace;
    // The fault is placed by operation number: one more than the reads or writes made so far, so
    // it hits the next one. After 12 reads, it strikes read 13.
    fs.set_fault({c.fault, (on_write ? fs.writes() : fs.reads()) + 1});
    Status copied = Status::Ok();
    for (const Message& m : messages) {
      copied = CopyMessage(m, *target, target->ipm_subtree()).status();
      // Stops at the first failure, so that a later success cannot overwrite the status to be
      // looked at.
      if (!copied.ok()) break;
    }
    // Without this, a copy that never reached the faulty operation could be mistaken for one that
    // handled it.
    ASSERT_TRUE(fs.fired());
    EXPECT_EQ(copied.code(), c.code) << copied.message();
    // The text must name the file at fault: the target when the disk is full, the source
    // otherwise.
    EXPECT_NE(copied.message().find(on_write ? target->path() : source_path), std::string::npos)
        << copied.message();
  }
}

// A source written to between two copies: the second is not kept, though the reads made for it
// are too few and too soon after the first copy's to look at the file again, and the target
// holds the first only.
TEST(CopyMessage, ACopyFromASourceWrittenMeanwhileIsNotKept) {
  TestFolder scratch;
  cli::GenerateOptions options;
  options.messages = 2;
  options.folders = 1;
  options.out_path = scratch / "source.pst";
  const std::string source_path = Generate(options);
  // The write below must fall on another tick of the file's clock than the file's making.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto source = Store::Open(source_path);
  ASSERT_TRUE(source.ok()) << source.message();
  std::vector<Message> messages = AllMessages(**source, *(*source)->OpenRootFolder());
  ASSERT_EQ(messages.size(), 2u);
  auto target = NewTarget(scratch.File("t.pst"));
  ASSERT_NE(target, nullptr);
  // Nothing has touched the source yet, so this copy must succeed. It is the one message the
  // target may hold at the end.
  ASSERT_TRUE(CopyMessage(messages[0], *target, target->ipm_subtree()).ok());
  {
    // One byte of the header written in place, its value unchanged: only the time tells.
    std::fstream file(source_path, std::ios::in | std::ios::out | std::ios::binary);
    char first = 0;
    ASSERT_TRUE(file.read(&first, 1));
    // The seek returns to the first byte, and a file stream also requires one between a read and a
    // write.
    file.seekp(0);
    // The end of the block closes the stream and so flushes the byte to the file before the second
    // copy begins.
    ASSERT_TRUE(file.write(&first, 1));
  }
  // The source still reads perfectly well, so no read error can give the change away; the copier
  // has to notice it by itself before it keeps the message.
  auto copied = CopyMessage(messages[1], *target, target->ipm_subtree());
  EXPECT_EQ(copied.status().code(), StatusCode::kChanged) << copied.message();
  ASSERT_TRUE(target->Close().ok());
  auto copy = Store::Open(scratch.File("t.pst"));
  ASSERT_TRUE(copy.ok()) << copy.message();
  // Counted from the root, so the refused message would be found in whatever folder it had been
  // left.
  EXPECT_EQ(AllMessages(**copy, *(*copy)->OpenRootFolder()).size(), 1u);
}

// Each read of the source failing in turn while its messages are copied: a copy that says it
// succeeded holds every recipient and attachment. (A subnode tree that could not be read was once
// taken for one without them.)
TEST(CopyMessage, EachSourceReadFailingInTurnIsToldOrCostsNothing) {
  TestFolder scratch;
  const std::string source_path = TwoMessagesWithAttachments(scratch);
  // Counts are enough here: a subnode tree wrongly taken for empty shows as zero recipients or
  // attachments.
  struct Parts {
    std::size_t recipients = 0;
    std::size_t attachments = 0;
    bool operator==(const Parts&) const = default;
  };
  const auto parts_of = [](const Message& m) {
    return Parts{m.Recipients()->size(), m.AttachmentIds()->size()};
  };
  // The reads of a clean copy, and each source message's parts, read after it was copied so the
  // copy read them itself.
  std::uint64_t reads = 0;
  std::vector<Parts> expected;
  {
    platform::FaultInjectingFileSystem fs(&platform::FileSystem::Default());
    auto source = Store::Open(source_path, &fs);
    ASSERT_TRUE(source.ok()) << source.message();
    const std::vector<Message> messages = AllMessages(**source, *(*source)->OpenRootFolder());
    auto target = NewTarget(scratch.File("clean.pst"), OnFileSystem(&fs));
    ASSERT_NE(target, nullptr);
    // Taken after the source was listed and the target made, so that reads covers the copying
    // alone. The loop below sets its fault at the same point.
    const std::uint64_t before = fs.reads();
    for (const Message& m : messages) {
      ASSERT_TRUE(CopyMessage(m, *target, target->ipm_subtree()).ok());
    }
    reads = fs.reads() - before;
    // The count is already fixed at this point, so the reads made here do not add to it.
    for (const Message& m : messages) expected.push_back(parts_of(m));
  }
  ASSERT_EQ(expected.size(), 2u);
  // At least one message must have both kinds of parts, or a copy that lost them would look the
  // same as a whole one.
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(),
                          [](const Parts& p) { return p.attachments > 0 && p.recipients > 0; }));
  // Guards against a run with so few reads that the loop below would prove next to nothing.
  ASSERT_GT(reads, 4u);

  // One round for each read of the clean run. Source, fault layer and target are made anew every
  // time, so that nothing read in an earlier round can stand in for the read that is to fail.
  for (std::uint64_t at = 1; at <= reads; ++at) {
    SCOPED_TRACE("read " + std::to_string(at));
    const std::string target_path = scratch.File("t" + std::to_string(at) + ".pst");
    std::vector<std::pair<Nid, Parts>> copies;  // those that said they succeeded
    std::size_t failed = 0;
    {
      platform::FaultInjectingFileSystem fs(&platform::FileSystem::Default());
      auto source = Store::Open(source_path, &fs);
      ASSERT_TRUE(source.ok()) << source.message();
      const std::vector<Message> messages = AllMessages(**source, *(*source)->OpenRootFolder());
      auto target = NewTarget(target_path, OnFileSystem(&fs));
      ASSERT_NE(target, nullptr);
      // With at = 1 the first read after this line fails, and with at = reads the last one a clean
      // run would make.
      fs.set_fault({platform::Fault::Kind::kReadError, fs.reads() + at});
      // Goes on after a failure, so the second message is tried even if the first was lost. The
      // index pairs a message with its expected parts, as the listing order is the same in each
      // round.
      for (std::size_t i = 0; i < messages.size(); ++i) {
        auto copied = CopyMessage(messages[i], *target, target->ipm_subtree());
        if (copied.ok()) {
          copies.emplace_back(*copied, expected[i]);
        } else {
          // A copy may fail, but only with the cause that was injected; another code would mean
          // that the read error had been taken for something else.
          EXPECT_EQ(copied.status().code(), StatusCode::kIOError) << copied.message();
          ++failed;
        }
      }
      // Shows that the round did meet its fault, so that two good copies mean it was overcome and
      // not missed.
      EXPECT_TRUE(fs.fired());
      // A failed copy must not spoil the target, which has to close here and open again below.
      ASSERT_TRUE(target->Close().ok());
    }
    // A read that failed in a shortcut is made again the checked way, so a failure need not
    // fail a copy; a copy that says it succeeded must be whole.
    EXPECT_EQ(copies.size() + failed, 2u);
    // Opened without the fault layer, so what is found depends on the copy alone.
    auto copy = Store::Open(target_path);
    ASSERT_TRUE(copy.ok()) << copy.message();
    for (const auto& [nid, parts] : copies) {
      auto m = (*copy)->OpenMessage(nid);
      ASSERT_TRUE(m.ok()) << m.message();
      EXPECT_EQ(parts_of(*m), parts) << "message " << nid;
    }
  }
}

TEST(CopyMessage, FolderCountsFollowTheCopiesAndTheirReadState) {
  TestFolder scratch;
  cli::GenerateOptions options;
  options.messages = 60;
  options.folders = 1;
  options.seed = 7;
  options.out_path = scratch / "source.pst";
  auto source = Store::Open(Generate(options));
  ASSERT_TRUE(source.ok()) << source.message();
  auto messages = AllMessages(**source, *(*source)->OpenRootFolder());
  ASSERT_EQ(messages.size(), 60u);
  int unread = 0;
  for (const Message& m : messages) {
    // The lowest bit of the message flags marks a message as read, so a clear bit counts as
    // unread.
    if ((*m.properties().GetInt32(prop_id::kMessageFlags) & 1) == 0) ++unread;
  }
  // With no unread message in the source, a target that always stored zero would pass.
  ASSERT_GT(unread, 0);

  auto target = NewTarget(scratch.File("t.pst"));
  auto folder = target->CreateFolder(target->ipm_subtree(), "All");
  for (const Message& m : messages) ASSERT_TRUE(CopyMessage(m, *target, *folder).ok());
  // An associated copy counts apart and is listed in the hidden table only.
  ASSERT_TRUE(CopyMessage(messages[0], *target, *folder, {true}).ok());
  ASSERT_TRUE(target->Close().ok());

  auto copy = Store::Open(scratch.File("t.pst"));
  auto all = (*copy)->OpenFolder(*folder);
  // 60 and not 61, although 61 copies were made: the associated one is left out of this count and
  // of the unread count, even if its source message is unread.
  EXPECT_EQ(all->content_count(), 60);
  EXPECT_EQ(all->unread_count(), unread);
  EXPECT_EQ(all->MessageIds(false)->size(), 60u);
  EXPECT_EQ(all->MessageIds(true)->size(), 1u);
  // The associated copy shows up here instead, in a count the folder keeps as a property of its
  // own.
  EXPECT_EQ(all->properties().GetInt32(prop_id::kAssocContentCount), 1);
  auto problems = CheckPst(scratch.File("t.pst"), {.strict = true});
  EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST(CopyMessage, MessageCopiesCommitByThemselves) {
  TestFolder scratch;
  cli::GenerateOptions options;
  options.messages = 40;
  options.attachments_mb = 4;
  options.out_path = scratch / "source.pst";
  auto source = Store::Open(Generate(options));
  ASSERT_TRUE(source.ok()) << source.message();
  PstCreateOptions create;
  create.commit_interval = std::chrono::milliseconds(0);
  // 1 << 20 bytes is one megabyte, against some four megabytes of attachments, so several commits
  // fall due during the loop.
  create.commit_bytes = 1 << 20;
  auto target = NewTarget(scratch.File("t.pst"), create);
  // Counting from here leaves out any commit made while the store was being created.
  const std::uint32_t before = target->commit_count();
  // The loop asks for no commit itself; those counted below come from the copying.
  for (const Message& m : AllMessages(**source, *(*source)->OpenRootFolder())) {
    ASSERT_TRUE(CopyMessage(m, *target, target->ipm_subtree()).ok());
  }
  // About 4 MB copied with a commit due every megabyte; the file as last committed is sound.
  EXPECT_GE(target->commit_count() - before, 3u);
  // Checked while the writer is still open, so what is on disk has to stand without the work Close
  // would do.
  auto problems = CheckPst(scratch.File("t.pst"), {.strict = true});
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_TRUE(target->Close().ok());
}

TEST(CopyMessage, TenThousandMessagesIntoOneFolder) {
  TestFolder scratch;
  cli::GenerateOptions options;
  options.messages = 10000;
  options.folders = 1;
  options.out_path = scratch / "source.pst";
  auto source = Store::Open(Generate(options));
  ASSERT_TRUE(source.ok()) << source.message();
  auto target = NewTarget(scratch.File("t.pst"));
  auto folder = target->CreateFolder(target->ipm_subtree(), "Everything");
  auto messages = AllMessages(**source, *(*source)->OpenRootFolder());
  ASSERT_EQ(messages.size(), 10000u);
  for (const Message& m : messages) ASSERT_TRUE(CopyMessage(m, *target, *folder).ok());
  // The source messages have served their purpose and are released before the target is checked
  // and read back.
  messages.clear();
  ASSERT_TRUE(target->Close().ok());

  auto problems = CheckPst(scratch.File("t.pst"), {.strict = true});
  EXPECT_TRUE(problems.empty()) << problems.front();
  auto copy = Store::Open(scratch.File("t.pst"));
  auto all = (*copy)->OpenFolder(*folder);
  EXPECT_EQ(all->content_count(), 10000);
  EXPECT_EQ(all->MessageIds(false)->size(), 10000u);
  // Where pypff is installed, a reader independent of this code counts as well. The script adds a
  // folder's messages to those of its subfolders, starting at the root, so a message listed twice
  // or in a second folder would also show.
  if (zorvane::testing::HavePypff()) {
    auto r = testing::Run(
        "/usr/bin/python3 -c \"import pypff,sys\n"
        "def n(f): return f.number_of_sub_messages + sum(n(f.get_sub_folder(i)) "
        "for i in range(f.number_of_sub_folders))\n"
        "p=pypff.file(); p.open(sys.argv[1]); print(n(p.get_root_folder()))\" '" +
        scratch.File("t.pst") + "'");
    // The newline is the one that Python's print adds.
    EXPECT_EQ(r.output, "10000\n");
  }
}

TEST(CopyMessage, TwoHundredMegabyteAttachmentIsStreamed) {
  TestFolder scratch;
  constexpr std::uint64_t kSize = 200ull << 20;
  std::string source_path = scratch.File("source.pst");
  {
    auto writer = NewTarget(source_path);
    DataTreeWriter data(&writer->database());
    std::vector<std::uint8_t> chunk(1 << 20);
    // Appends 200 chunks of one megabyte, refilling the same buffer, so the test never holds the
    // whole attachment in memory.
    for (std::uint64_t done = 0; done < kSize; done += chunk.size()) {
      // The pattern depends on the chunk as well as the position: the first chunk starts with 0
      // and the second with 1048576 / 7 = 149796, whose low byte is 36. Swapping neighbouring
      // chunks or writing one twice would therefore change the digest.
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>(done / 7 + i * 31);
      ASSERT_TRUE(data.Append(chunk).ok());
    }
    // The data tree has to be finished first, as its block ID is what the attachment refers to.
    auto bid = data.Finish();
    ASSERT_TRUE(bid.ok()) << bid.message();
    NewMessage m;
    m.properties.SetString(prop_id::kMessageClass, "IPM.Note");
    m.properties.SetInt32(prop_id::kMessageFlags, 0x11);
    NewAttachment a;
    // The property is given the ID of data already in the file, so the bag does not have to carry
    // 200 MB.
    a.properties.SetWritten(MakeTag(prop_id::kAttachDataBinary, prop_type::kBinary), *bid);
    a.properties.SetInt32(prop_id::kAttachMethod, attach_method::kByValue);
    a.properties.SetString(prop_id::kAttachLongFilename, "big.bin");
    m.attachments.push_back(std::move(a));
    ASSERT_TRUE(WriteNewMessage(*writer, writer->ipm_subtree(), m).ok());
    ASSERT_TRUE(writer->Close().ok());
  }
  auto source = Store::Open(source_path);
  ASSERT_TRUE(source.ok()) << source.message();
  StoreCopyResult copied = CopyWholeStore(**source, scratch.File("t.pst"));
  // An ASSERT, because the digest below goes straight to the first message.
  ASSERT_EQ(copied.messages, 1u);

  // Reduces the attachment to its length and SHA-1, read through a 64 KB buffer, so that source
  // and copy can be compared without loading either. A read error ends the loop just as the end of
  // the data does, and then shows as a smaller total.
  auto digest = [](const Store& store) {
    auto m = AllMessages(store, *store.OpenRootFolder());
    auto a = m.at(0).OpenAttachment(m.at(0).AttachmentIds()->at(0));
    auto stream = a->properties().OpenStream(*a->data());
    Sha1 sha;
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t total = 0;
    for (auto n = stream->Read(buffer); n.ok() && *n > 0; n = stream->Read(buffer)) {
      // A read may fill only part of the buffer; what lies beyond is left from the read before and
      // must stay out of the hash.
      sha.Update(std::span(buffer).first(*n));
      total += *n;
    }
    return std::to_string(total) + " " + sha.FinishHex();
  };
  auto copy = Store::Open(scratch.File("t.pst"));
  ASSERT_TRUE(copy.ok()) << copy.message();
  EXPECT_EQ(digest(**source), digest(**copy));
  EXPECT_TRUE(CheckPst(scratch.File("t.pst"), {.strict = true}).empty());
}

}  // namespace
}  // namespace zorvane::pst
