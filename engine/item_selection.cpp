/*
 * Answers the filter questions of a merge and keeps the per-folder tables that recognise
 * duplicates. The kind, date and folder tests depend only on their arguments and let everything
 * through when their option is unset. Identity text becomes bytes in ParseDigest or
 * ParseDigestKey, and the set that DuplicateIndex::For returns for the folder then looks those
 * bytes up or stores them. Zero bytes mark free slots in that table, so digests passed to it must
 * not be all zero, which ParseDigest ensures.
 */
#include "engine/item_selection.h"

#include <cstring>

#include "com/text.h"

namespace zorvane::engine {
namespace {

struct KindPrefix {
  ItemKind kind;
  std::u16string_view prefix;
};

// Prefixes are upper case because they are compared with folded text. IPM.TASKREQUEST needs its
// own entry, since IPM.TASK matches only at a dot or the end.
constexpr KindPrefix kKindPrefixes[] = {
    {ItemKindMail, u"IPM.NOTE"},         {ItemKindMail, u"IPM.POST"},
    {ItemKindMail, u"IPM.SCHEDULE"},     {ItemKindMail, u"IPM.OUTLOOK.RECALL"},
    {ItemKindMail, u"REPORT"},           {ItemKindContacts, u"IPM.CONTACT"},
    {ItemKindContacts, u"IPM.DISTLIST"}, {ItemKindCalendar, u"IPM.APPOINTMENT"},
    {ItemKindTasks, u"IPM.TASK"},        {ItemKindTasks, u"IPM.TASKREQUEST"},
    {ItemKindNotes, u"IPM.STICKYNOTE"},  {ItemKindJournal, u"IPM.ACTIVITY"},
};

bool HasClassPrefix(std::u16string_view folded_class, std::u16string_view prefix) {
  return folded_class.substr(0, prefix.size()) == prefix &&
         (folded_class.size() == prefix.size() || folded_class[prefix.size()] == u'.');
}

// Each name trimmed and upper-cased (A-Z), joined by "/".
std::u16string FoldedPath(std::u16string_view path, std::u16string_view separator) {
  std::u16string folded;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(separator, start);
    const std::u16string_view name =
        path.substr(start, end == std::u16string_view::npos ? end : end - start);
    // Testing start as well keeps the separator after an empty first name, so such a path folds to
    // "/A" and stays distinct from "A".
    if (!folded.empty() || start > 0) folded += u'/';
    folded += com::ToUpperAscii(com::Trim(name));
    if (end == std::u16string_view::npos) break;
    start = end + separator.size();
  }
  return folded;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsFree(const Digest& digest) {
  for (std::uint8_t byte : digest) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace

bool IsKindSelected(std::uint32_t kinds, std::u16string_view message_class) {
  if (kinds == 0) return true;
  const std::u16string folded = com::ToUpperAscii(com::Trim(message_class));
  for (const KindPrefix& entry : kKindPrefixes) {
    if ((kinds & entry.kind) != 0 && HasClassPrefix(folded, entry.prefix)) return true;
  }
  return false;
}

bool IsInDateWindow(const MergeOptions& options, std::u16string_view filter_time) {
  if (options.After.empty() && options.Before.empty()) return true;
  // Once either bound is set, an item without a time is left out.
  if (filter_time.empty()) return false;
  // The texts have one fixed form, so their order is the order of the times.
  if (!options.After.empty() && filter_time < std::u16string_view(options.After)) return false;
  // After is inclusive and Before exclusive, so two windows that meet at one time never both take
  // the same item.
  if (!options.Before.empty() && !(filter_time < std::u16string_view(options.Before))) {
    return false;
  }
  return true;
}

bool IsFolderExcluded(const MergeOptions& options, std::u16string_view folder_path,
                      std::u16string_view separator) {
  if (options.ExcludedFolders.empty()) return false;
  const std::u16string folded = FoldedPath(folder_path, separator);
  for (const std::u16string& excluded : options.ExcludedFolders) {
    const std::u16string needle = FoldedPath(excluded, u"/");
    if (needle.empty()) continue;
    // The character after the match must be a separator: excluding "Inbox" covers "INBOX/OLD" but
    // not "INBOX2".
    if (folded == needle ||
        (folded.size() > needle.size() && folded.compare(0, needle.size(), needle) == 0 &&
         folded[needle.size()] == u'/')) {
      return true;
    }
  }
  return false;
}

std::optional<Digest> ParseDigest(std::u16string_view hex) {
  Digest digest{};
  if (hex.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // The all-zero digest marks a free slot; its stand-in differs from it in one bit.
  if (IsFree(digest)) digest[0] = 1;
  return digest;
}

std::optional<DigestKey> ParseDigestKey(std::u16string_view hex) {
  // A key is the first half of a digest, parsed the same way.
  std::u16string padded(hex);
  if (padded.size() != 2 * sizeof(DigestKey)) return std::nullopt;
  // Zeros fill the second half only to reach the length ParseDigest accepts; they are dropped
  // again below.
  padded.append(2 * sizeof(DigestKey), u'0');
  const std::optional<Digest> digest = ParseDigest(padded);
  if (!digest) return std::nullopt;
  DigestKey key;
  std::memcpy(key.data(), digest->data(), key.size());
  return key;
}

namespace {

// The home slot of a digest: its first bytes, already uniformly spread, are the hash. Digests
// sharing a key share their home slot.
std::size_t HomeSlot(const std::uint8_t* key, std::size_t mask) {
  std::uint64_t hash = 0;
  std::memcpy(&hash, key, sizeof hash);
  // Masking works as a modulo because the table size is a power of two, 64 doubled as needed.
  return static_cast<std::size_t>(hash) & mask;
}

}  // namespace

// Returns the slot holding the digest, or the free slot where it belongs. The table must not be
// empty, and the probe ends only because Insert always leaves free slots.
std::size_t DigestSet::Slot(const Digest& digest) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = HomeSlot(digest.data(), mask);
  while (!IsFree(slots_[slot]) && slots_[slot] != digest) slot = (slot + 1) & mask;
  return slot;
}

bool DigestSet::ContainsKey(const DigestKey& key) const {
  if (slots_.empty()) return false;
  // Nothing is ever removed, so every digest with this home slot lies in the run of taken slots
  // that starts there.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = HomeSlot(key.data(), mask); !IsFree(slots_[slot]);
       slot = (slot + 1) & mask) {
    if (std::memcmp(slots_[slot].data(), key.data(), key.size()) == 0) return true;
  }
  return false;
}

bool DigestSet::Contains(const Digest& digest) const {
  return !slots_.empty() && slots_[Slot(digest)] == digest;
}

bool DigestSet::Insert(const Digest& digest) {
  // Growing comes first because it replaces the slots that the reference below points into. With
  // 64 slots the 45th digest triggers it (450 > 448); an empty table grows on the first.
  if ((size_ + 1) * 10 > slots_.size() * 7) Grow();
  Digest& slot = slots_[Slot(digest)];
  if (slot == digest) return false;
  slot = digest;
  ++size_;
  return true;
}

void DigestSet::Grow() {
  std::vector<Digest> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Digest{});
  // Each digest is placed anew, since the wider mask can change its home slot; size_ stays the
  // same.
  for (const Digest& digest : old) {
    if (!IsFree(digest)) slots_[Slot(digest)] = digest;
  }
}

DigestSet& DuplicateIndex::For(std::u16string_view folder_path, std::u16string_view separator) {
  // A folder's first use creates an empty set. The reference survives later insertions into the
  // map, but not Clear.
  return folders_[FoldedPath(folder_path, separator)];
}

}  // namespace zorvane::engine
