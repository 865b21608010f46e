// What a merge leaves out on the user's request: items of other kinds or outside a date window,
// excluded folders, and items already in their target folder.
//
// DigestSet keeps the identities seen in one target folder (8 bytes of an item's key, then 8 of
// its contents; see pst/messaging/item_identity.h): 16 bytes each in an open-addressed
// table kept at most 70 % full, so a million items take 32 MiB (from 23 to 46 bytes an item,
// as the table doubles). Adding to an existing file enters its items too, at the same cost each.
// Used on the merge worker only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/merge_options.h"

namespace zorvane::engine {

using Digest = std::array<std::uint8_t, 16>;

// Whether a message class is of one of the kinds in `kinds` (ItemKind bits; 0: every kind).
// Classes are compared without regard to A-Z letter case; "IPM.Note" covers "IPM.Note.SMIME".
bool IsKindSelected(std::uint32_t kinds, std::u16string_view message_class);

// Whether an item's filter time (as the library gives it; empty: none) lies in the window.
bool IsInDateWindow(const MergeOptions& options, std::u16string_view filter_time);

// Whether the folder at `folder_path` (names from the source's top folder down, separated by
// `separator`) is an excluded folder or lies below one.
bool IsFolderExcluded(const MergeOptions& options, std::u16string_view folder_path,
                      std::u16string_view separator);

// The 32 hex digits of an identity as 16 bytes; empty when the text is not that.
std::optional<Digest> ParseDigest(std::u16string_view hex);

// The key of an identity (its first half): what picks the items it may be the same as, known
// before the item's contents are read. Every item whose identity starts with a key has that key.
using DigestKey = std::array<std::uint8_t, 8>;
// The 16 hex digits of a key; empty when the text is not that.
std::optional<DigestKey> ParseDigestKey(std::u16string_view hex);

class DigestSet {
 public:
  // Adds the digest; false when it was there already.
  bool Insert(const Digest& digest);
  bool Contains(const Digest& digest) const;
  // Whether an identity starting with `key` is in the set.
  bool ContainsKey(const DigestKey& key) const;
  std::size_t size() const { return size_; }
  std::size_t bytes() const { return slots_.size() * sizeof(Digest); }

 private:
  std::size_t Slot(const Digest& digest) const;
  void Grow();

  std::vector<Digest> slots_;  // an all-zero slot is free
  std::size_t size_ = 0;
};

// The identities seen per target folder, keyed by the folder's path folded as target folders
// are matched (each name trimmed, A-Z letter case ignored).
class DuplicateIndex {
 public:
  // The set of the target folder at `folder_path` (names separated by `separator`).
  DigestSet& For(std::u16string_view folder_path, std::u16string_view separator);
  void Clear() { folders_.clear(); }

 private:
  std::unordered_map<std::u16string, DigestSet> folders_;
};

}  // namespace zorvane::engine
