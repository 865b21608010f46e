// Property IDs (the tag without its type) that the library reads and writes by name: one table
// for readers, writers and the checker. Names are those of the MAPI property list
// (property_names.inc) without the "PidTag" prefix; the name-to-ID map's own streams are here
// too. Constants only; safe from any thread.
#pragma once

#include <cstdint>

#include "pst/ltp/property_types.h"

namespace zorvane::pst::prop_id {

// The name-to-ID map's properties (in its own node only).
inline constexpr std::uint16_t kBucketCount = 0x0001;
inline constexpr std::uint16_t kNameStreamGuid = 0x0002;
inline constexpr std::uint16_t kNameStreamEntry = 0x0003;
inline constexpr std::uint16_t kNameStreamString = 0x0004;

inline constexpr std::uint16_t kImportance = 0x0017;
inline constexpr std::uint16_t kMessageClass = 0x001A;
inline constexpr std::uint16_t kSubject = 0x0037;
inline constexpr std::uint16_t kClientSubmitTime = 0x0039;
inline constexpr std::uint16_t kSentRepresentingName = 0x0042;
inline constexpr std::uint16_t kConversationTopic = 0x0070;
inline constexpr std::uint16_t kRecipientType = 0x0C15;
inline constexpr std::uint16_t kSenderName = 0x0C1A;
inline constexpr std::uint16_t kSenderEmailAddress = 0x0C1F;
inline constexpr std::uint16_t kDisplayTo = 0x0E04;
inline constexpr std::uint16_t kMessageDeliveryTime = 0x0E06;
inline constexpr std::uint16_t kMessageFlags = 0x0E07;
inline constexpr std::uint16_t kMessageSize = 0x0E08;
inline constexpr std::uint16_t kResponsibility = 0x0E0F;
inline constexpr std::uint16_t kMessageStatus = 0x0E17;
inline constexpr std::uint16_t kAttachSize = 0x0E20;
// The store's: a count, the store's own GUID, a count.
inline constexpr std::uint16_t kReplVersionHistory = 0x0E34;
inline constexpr std::uint16_t kReplFlags = 0x0E38;
inline constexpr std::uint16_t kRecordKey = 0x0FF9;
inline constexpr std::uint16_t kObjectType = 0x0FFE;
inline constexpr std::uint16_t kBody = 0x1000;
inline constexpr std::uint16_t kRtfCompressed = 0x1009;
inline constexpr std::uint16_t kBodyHtml = 0x1013;
inline constexpr std::uint16_t kDisplayName = 0x3001;
inline constexpr std::uint16_t kDisplayNameAttach = 0x3001;
inline constexpr std::uint16_t kAddressType = 0x3002;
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
inline constexpr std::uint16_t kRenderingPosition = 0x370B;
inline constexpr std::uint16_t kAttachLongPathname = 0x370D;
inline constexpr std::uint16_t kAttachMimeTag = 0x370E;
inline constexpr std::uint16_t kDisplayType = 0x3900;
inline constexpr std::uint16_t kPrimarySmtpAddress = 0x39FE;
inline constexpr std::uint16_t kGivenName = 0x3A06;
inline constexpr std::uint16_t kBusinessTelephoneNumber = 0x3A08;
inline constexpr std::uint16_t kSurname = 0x3A11;
inline constexpr std::uint16_t kCompanyName = 0x3A16;
inline constexpr std::uint16_t kSendRichInfo = 0x3A40;
inline constexpr std::uint16_t kInternetCodepage = 0x3FDE;
// A receive-folder table's folder column.
inline constexpr std::uint16_t kReceiveFolderNid = 0x6605;
inline constexpr std::uint16_t kSearchFolderCriteria = 0x660B;
inline constexpr std::uint16_t kPstLrNoRestrictions = 0x6633;
inline constexpr std::uint16_t kPstHiddenCount = 0x6635;
inline constexpr std::uint16_t kPstHiddenUnread = 0x6636;
inline constexpr std::uint16_t kLatestPstEnsure = 0x66FA;
inline constexpr std::uint16_t kLtpRowId = TagId(kTagLtpRowId);
inline constexpr std::uint16_t kLtpRowVersion = TagId(kTagLtpRowVersion);
inline constexpr std::uint16_t kPstPassword = 0x67FF;
inline constexpr std::uint16_t kInternetMessageId = 0x1035;

}  // namespace zorvane::pst::prop_id

// Long IDs of named properties (in the property set named beside each; property_names.inc's
// "PidLid" names without the prefix). A store maps each to its own ID from 0x8000 up.
namespace zorvane::pst::lid {

inline constexpr std::uint32_t kTaskStatus = 0x8101;             // PSETID_Task
inline constexpr std::uint32_t kTaskComplete = 0x811C;           // PSETID_Task
inline constexpr std::uint32_t kBusyStatus = 0x8205;             // PSETID_Appointment
inline constexpr std::uint32_t kLocation = 0x8208;               // PSETID_Appointment
inline constexpr std::uint32_t kAppointmentStartWhole = 0x820D;  // PSETID_Appointment
inline constexpr std::uint32_t kAppointmentEndWhole = 0x820E;    // PSETID_Appointment
inline constexpr std::uint32_t kRecurring = 0x8223;              // PSETID_Appointment
inline constexpr std::uint32_t kFileUnder = 0x8005;              // PSETID_Address
inline constexpr std::uint32_t kEmail1EmailAddress = 0x8083;     // PSETID_Address
inline constexpr std::uint32_t kEmail2EmailAddress = 0x8093;     // PSETID_Address
inline constexpr std::uint32_t kEmail3EmailAddress = 0x80A3;     // PSETID_Address
inline constexpr std::uint32_t kTaskStartDate = 0x8104;          // PSETID_Task
inline constexpr std::uint32_t kTaskDueDate = 0x8105;            // PSETID_Task
inline constexpr std::uint32_t kGlobalObjectId = 0x0003;         // PSETID_Meeting
inline constexpr std::uint32_t kCurrentVersionName = 0x8554;     // PSETID_Common

}  // namespace zorvane::pst::lid
