// What the merge leaves out on request: kinds by message class, the date window, excluded
// folders, and the set of identities seen per target folder.
#include "engine/item_selection.h"

#include <gtest/gtest.h>

#include <random>

namespace zorvane::engine {
namespace {

// Zero kinds means no restriction. A class matches as a whole or up to a dot, without regard to
// case, so IPM.Note covers ipm.note.smime but not IPM.Notebook. Reports and meeting requests count
// as mail, and an empty class matches no kind once one is asked for.
TEST(ItemSelectionTest, KindsFollowTheMessageClass) {
  const struct {
    std::uint32_t kinds;
    std::u16string message_class;
    bool selected;
  } cases[] = {
      {0, u"IPM.Whatever", true},
      {ItemKindMail, u"IPM.Note", true},
      {ItemKindMail, u"ipm.note.smime", true},
      {ItemKindMail, u"IPM.Notebook", false},
      {ItemKindMail, u"REPORT.IPM.Note.NDR", true},
      {ItemKindMail, u"IPM.Schedule.Meeting.Request", true},
      {ItemKindMail, u"IPM.Contact", false},
      {ItemKindContacts, u"IPM.DistList", true},
      {ItemKindCalendar, u"IPM.Appointment", true},
      {ItemKindTasks, u"IPM.TaskRequest.Accept", true},
      {ItemKindNotes, u"IPM.StickyNote", true},
      {ItemKindJournal, u"IPM.Activity", true},
      {ItemKindMail | ItemKindJournal, u"IPM.StickyNote", false},
      {ItemKindMail, u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsKindSelected(c.kinds, c.message_class), c.selected)
        << std::string(c.message_class.begin(), c.message_class.end());
  }
}

TEST(ItemSelectionTest, TheDateWindowIncludesItsStartAndExcludesItsEnd) {
  MergeOptions options;
  // With neither bound set, even an item without a date passes.
  EXPECT_TRUE(IsInDateWindow(options, u""));
  options.After = u"2024-01-01T00:00:00Z";
  options.Before = u"2024-02-01T00:00:00Z";
  EXPECT_TRUE(IsInDateWindow(options, u"2024-01-01T00:00:00Z"));
  // One second before the end is inside and the end itself is outside, so two adjoining windows do
  // not share an item.
  EXPECT_TRUE(IsInDateWindow(options, u"2024-01-31T23:59:59Z"));
  EXPECT_FALSE(IsInDateWindow(options, u"2024-02-01T00:00:00Z"));
  EXPECT_FALSE(IsInDateWindow(options, u"2023-12-31T23:59:59Z"));
  // An item without a date does not qualify for a window.
  EXPECT_FALSE(IsInDateWindow(options, u""));
}

TEST(ItemSelectionTest, ExcludedFoldersTakeTheirSubfoldersAlong) {
  MergeOptions options;
  // An entry is split at slashes, and its parts are trimmed and compared without case, so the
  // second one matches Inbox|Old. Whole names must agree from the top down, which keeps
  // Inbox|Older and Archive|Inbox|Old.
  options.ExcludedFolders = {u"Deleted Items", u" inbox / OLD "};
  const std::u16string tag = u"|";
  const struct {
    std::u16string path;
    bool excluded;
  } cases[] = {
      {u"Deleted Items", true}, {u"deleted items|Sub", true},  {u"Deleted Items 2", false},
      {u"Inbox", false},        {u"Inbox|Old", true},          {u"INBOX|old|2019", true},
      {u"Inbox|Older", false},  {u"Archive|Inbox|Old", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFolderExcluded(options, c.path, tag), c.excluded)
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST(ItemSelectionTest, DigestSetsKeepEveryIdentityOnceThroughGrowth) {
  DigestSet set;
  // The fixed seed gives the same digests on each run.
  std::mt19937_64 random(5);
  std::vector<Digest> digests(20000);
  for (Digest& digest : digests) {
    for (std::uint8_t& byte : digest) byte = static_cast<std::uint8_t>(random());
  }
  // The second pass must be refused throughout: a digest lost while the set grew would be accepted
  // again here.
  for (const Digest& digest : digests) EXPECT_TRUE(set.Insert(digest));
  for (const Digest& digest : digests) EXPECT_FALSE(set.Insert(digest));
  EXPECT_EQ(set.size(), digests.size());
  // At most 70 % full: 20,000 digests in 32,768 slots of 16 bytes.
  EXPECT_EQ(set.bytes(), 32768u * 16u);
  Digest other{};
  other[3] = 7;
  EXPECT_FALSE(set.Contains(other));
  // The all-zero digest is an identity like any other.
  const auto zero = ParseDigest(u"00000000000000000000000000000000");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(set.Insert(*zero));
  EXPECT_TRUE(set.Contains(*zero));
  // A digest is 32 hexadecimal digits. The first text is too short, and the second has the right
  // length but ends in g.
  EXPECT_FALSE(ParseDigest(u"0123").has_value());
  EXPECT_FALSE(ParseDigest(u"0123456789abcdef0123456789abcdeg").has_value());
}

// Differences in case and outer spaces lead to the same set, so the second insert is refused. The
// parent folder Inbox has a set of its own, so the same item may be kept in both folders.
TEST(ItemSelectionTest, DuplicatesAreKeptPerTargetFolderMatchedAsFoldersAre) {
  DuplicateIndex index;
  Digest digest{};
  digest[0] = 1;
  EXPECT_TRUE(index.For(u"Inbox|Old|", u"|").Insert(digest));
  EXPECT_FALSE(index.For(u" inbox|OLD |", u"|").Insert(digest));
  EXPECT_TRUE(index.For(u"Inbox|", u"|").Insert(digest));
}

}  // namespace
}  // namespace zorvane::engine
