// Property IDs (the tag without its type) that the library reads and writes by name: one table
// for readers, writers and the checker. Names are those of the MAPI property list
// (property_names.inc) without the "PidTag" prefix; the name-to-ID map's own streams are here
// too. Constants only; safe from any thread.
#pragma once

#include <cstdint>

namespace zorvane::pst::prop_id {

// The name-to-ID map's properties (in its own node only).
inline constexpr std::uint16_t kBucketCount = 0x0001;
inline constexpr std::uint16_t kNameStreamGuid = 0x0002;
inline constexpr std::uint16_t kNameStreamEntry = 0x0003;
inline constexpr std::uint16_t kNameStreamString = 0x0004;

inline constexpr std::uint16_t kMessageClass = 0x001A;
inline constexpr std::uint16_t kSubject = 0x0037;
inline constexpr std::uint16_t kRecipientType = 0x0C15;
inline constexpr std::uint16_t kMessageFlags = 0x0E07;
inline constexpr std::uint16_t kMessageSize = 0x0E08;
inline constexpr std::uint16_t kMessageStatus = 0x0E17;
inline constexpr std::uint16_t kAttachSize = 0x0E20;
inline constexpr std::uint16_t kReplVersionHistory =
    0x0E34;  // the store: a count, the store's own GUID, a count
inline constexpr std::uint16_t kReplFlags = 0x0E38;
inline constexpr std::uint16_t kRecordKey = 0x0FF9;
inline constexpr std::uint16_t kBody = 0x1000;
inline constexpr std::uint16_t kDisplayName = 0x3001;
inline constexpr std::uint16_t kDisplayNameAttach = 0x3001;
inline constexpr std::uint16_t kEmailAddress = 0x3003;
inline constexpr std::uint16_t kComment = 0x3004;
inline constexpr std::uint16_t kCreationTime = 0x3007;
inline constexpr std::uint16_t kLastModificationTime = 0x3008;
inline constexpr std::uint16_t kSearchKey = 0x300B;
inline constexpr std::uint16_t kValidFolderMask = 0x35DF;
inline constexpr std::uint16_t kIpmSubtreeEntryId = 0x35E0;
inline constexpr std::uint16_t kIpmWastebasketEntryId = 0x35E3;
inline constexpr std::uint16_t kCommonViewsEntryId = 0x35E6;
inline constexpr std::uint16_t kFinderEntryId = 0x35E7;
inline constexpr std::uint16_t kContentCount = 0x3602;
inline constexpr std::uint16_t kContentUnreadCount = 0x3603;
inline constexpr std::uint16_t kSubfolders = 0x360A;
inline constexpr std::uint16_t kContainerClass = 0x3613;
inline constexpr std::uint16_t kAssocContentCount = 0x3617;
inline constexpr std::uint16_t kAttachDataBinary = 0x3701;  // also AttachDataObject (PtypObject)
inline constexpr std::uint16_t kAttachExtension = 0x3703;
inline constexpr std::uint16_t kAttachFilename = 0x3704;
inline constexpr std::uint16_t kAttachMethod = 0x3705;
inline constexpr std::uint16_t kAttachLongFilename = 0x3707;
inline constexpr std::uint16_t kAttachPathname = 0x3708;
inline constexpr std::uint16_t kAttachLongPathname = 0x370D;
inline constexpr std::uint16_t kAttachMimeTag = 0x370E;
inline constexpr std::uint16_t kReceiveFolderNid =
    0x6605;  // a receive-folder table's folder column
inline constexpr std::uint16_t kSearchFolderCriteria = 0x660B;
inline constexpr std::uint16_t kPstLrNoRestrictions = 0x6633;
inline constexpr std::uint16_t kPstHiddenCount = 0x6635;
inline constexpr std::uint16_t kPstHiddenUnread = 0x6636;
inline constexpr std::uint16_t kLatestPstEnsure = 0x66FA;
inline constexpr std::uint16_t kLtpRowId = 0x67F2;
inline constexpr std::uint16_t kLtpRowVersion = 0x67F3;
inline constexpr std::uint16_t kPstPassword = 0x67FF;

}  // namespace zorvane::pst::prop_id
