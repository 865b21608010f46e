// ItemBuilder: sets the properties of one Outlook item made from a contact or calendar file,
// named properties included (registered in the store being written on first use).
//
// Also the long IDs of the named properties these items use, and FILETIME helpers. A failure to
// register a name is kept and reported once by status(); setters after it do nothing. One
// thread at a time, like the writer.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/messaging/named_properties.h"
#include "pst/messaging/store_writer.h"

namespace zorvane::sources::pim {

// Long IDs of the named properties the converted items carry (the set is named beside each).
namespace lid {
// PSETID_Address
inline constexpr std::uint32_t kFileUnder = 0x8005;
inline constexpr std::uint32_t kFileUnderId = 0x8006;
inline constexpr std::uint32_t kDepartment = 0x8010;
inline constexpr std::uint32_t kHasPicture = 0x8015;
inline constexpr std::uint32_t kHomeAddress = 0x801A;
inline constexpr std::uint32_t kWorkAddress = 0x801B;
inline constexpr std::uint32_t kOtherAddress = 0x801C;
inline constexpr std::uint32_t kPostalAddressId = 0x8022;
inline constexpr std::uint32_t kEmailList = 0x8027;
inline constexpr std::uint32_t kAddressBookProviderEmailList = 0x8028;
inline constexpr std::uint32_t kAddressBookProviderArrayType = 0x8029;
inline constexpr std::uint32_t kWorkAddressStreet = 0x8045;
inline constexpr std::uint32_t kWorkAddressCity = 0x8046;
inline constexpr std::uint32_t kWorkAddressState = 0x8047;
inline constexpr std::uint32_t kWorkAddressPostalCode = 0x8048;
inline constexpr std::uint32_t kWorkAddressCountry = 0x8049;
inline constexpr std::uint32_t kWorkAddressPostOfficeBox = 0x804A;
inline constexpr std::uint32_t kInstantMessagingAddress = 0x8062;
inline constexpr std::uint32_t kEmail1DisplayName = 0x8080;  // Email2: +0x10, Email3: +0x20
inline constexpr std::uint32_t kEmail1AddressType = 0x8082;
inline constexpr std::uint32_t kEmail1EmailAddress = 0x8083;
inline constexpr std::uint32_t kEmail1OriginalDisplayName = 0x8084;
// PSETID_Appointment
inline constexpr std::uint32_t kAppointmentSequence = 0x8201;
inline constexpr std::uint32_t kBusyStatus = 0x8205;
inline constexpr std::uint32_t kAppointmentAuxiliaryFlags = 0x8207;
inline constexpr std::uint32_t kFExceptionalBody = 0x8206;
inline constexpr std::uint32_t kLocation = 0x8208;
inline constexpr std::uint32_t kAppointmentStartWhole = 0x820D;
inline constexpr std::uint32_t kAppointmentEndWhole = 0x820E;
inline constexpr std::uint32_t kAppointmentDuration = 0x8213;
inline constexpr std::uint32_t kAppointmentColor = 0x8214;
inline constexpr std::uint32_t kAppointmentSubType = 0x8215;
inline constexpr std::uint32_t kAppointmentRecur = 0x8216;
inline constexpr std::uint32_t kAppointmentStateFlags = 0x8217;
inline constexpr std::uint32_t kResponseStatus = 0x8218;
inline constexpr std::uint32_t kRecurring = 0x8223;
inline constexpr std::uint32_t kExceptionReplaceTime = 0x8228;
inline constexpr std::uint32_t kFInvited = 0x8229;
inline constexpr std::uint32_t kRecurrenceType = 0x8231;
inline constexpr std::uint32_t kRecurrencePattern = 0x8232;
inline constexpr std::uint32_t kTimeZoneStruct = 0x8233;
inline constexpr std::uint32_t kTimeZoneDescription = 0x8234;
inline constexpr std::uint32_t kClipStart = 0x8235;
inline constexpr std::uint32_t kClipEnd = 0x8236;
inline constexpr std::uint32_t kAllAttendeesString = 0x8238;
inline constexpr std::uint32_t kToAttendeesString = 0x823B;
inline constexpr std::uint32_t kCcAttendeesString = 0x823C;
inline constexpr std::uint32_t kOrganizerAlias = 0x8243;
inline constexpr std::uint32_t kTimeZoneDefinitionStartDisplay = 0x825E;
inline constexpr std::uint32_t kTimeZoneDefinitionEndDisplay = 0x825F;
inline constexpr std::uint32_t kTimeZoneDefinitionRecur = 0x8260;
// PSETID_Task
inline constexpr std::uint32_t kTaskStatus = 0x8101;
inline constexpr std::uint32_t kPercentComplete = 0x8102;
inline constexpr std::uint32_t kTaskStartDate = 0x8104;
inline constexpr std::uint32_t kTaskDueDate = 0x8105;
inline constexpr std::uint32_t kTaskDateCompleted = 0x810F;
inline constexpr std::uint32_t kTaskState = 0x8113;
inline constexpr std::uint32_t kTaskComplete = 0x811C;
inline constexpr std::uint32_t kTaskFRecurring = 0x8126;
// PSETID_Common
inline constexpr std::uint32_t kReminderDelta = 0x8501;
inline constexpr std::uint32_t kReminderTime = 0x8502;
inline constexpr std::uint32_t kReminderSet = 0x8503;
inline constexpr std::uint32_t kPrivate = 0x8506;
inline constexpr std::uint32_t kSideEffects = 0x8510;
inline constexpr std::uint32_t kCommonStart = 0x8516;
inline constexpr std::uint32_t kCommonEnd = 0x8517;
inline constexpr std::uint32_t kTaskMode = 0x8518;
inline constexpr std::uint32_t kReminderSignalTime = 0x8560;
// PSETID_Log
inline constexpr std::uint32_t kLogType = 0x8700;
inline constexpr std::uint32_t kLogStart = 0x8706;
inline constexpr std::uint32_t kLogDuration = 0x8707;
inline constexpr std::uint32_t kLogEnd = 0x8708;
// PSETID_Meeting
inline constexpr std::uint32_t kGlobalObjectId = 0x0003;
inline constexpr std::uint32_t kIsRecurring = 0x0005;
inline constexpr std::uint32_t kIsException = 0x000A;
inline constexpr std::uint32_t kCleanGlobalObjectId = 0x0023;
}  // namespace lid

inline constexpr pst::Guid kLogSet =
    pst::MakeGuid(0x0006200A, 0, 0, pst::property_set::kOutlookTail);

// Tags of the item properties the converted items use that the engine's table lacks.
namespace tag {
inline constexpr std::uint16_t kImportance = 0x0017;
inline constexpr std::uint16_t kMessageClass = 0x001A;
inline constexpr std::uint16_t kPriority = 0x0026;
inline constexpr std::uint16_t kSensitivity = 0x0036;
inline constexpr std::uint16_t kSubject = 0x0037;
inline constexpr std::uint16_t kSentRepresentingName = 0x0042;
inline constexpr std::uint16_t kStartDate = 0x0060;
inline constexpr std::uint16_t kEndDate = 0x0061;
inline constexpr std::uint16_t kSentRepresentingAddressType = 0x0064;
inline constexpr std::uint16_t kSentRepresentingEmailAddress = 0x0065;
inline constexpr std::uint16_t kConversationTopic = 0x0070;
inline constexpr std::uint16_t kRecipientType = 0x0C15;
inline constexpr std::uint16_t kSenderName = 0x0C1A;
inline constexpr std::uint16_t kSenderAddressType = 0x0C1E;
inline constexpr std::uint16_t kSenderEmailAddress = 0x0C1F;
inline constexpr std::uint16_t kNormalizedSubject = 0x0E1D;
inline constexpr std::uint16_t kMessageFlags = 0x0E07;
inline constexpr std::uint16_t kBody = 0x1000;
inline constexpr std::uint16_t kIconIndex = 0x1080;
inline constexpr std::uint16_t kDisplayName = 0x3001;
inline constexpr std::uint16_t kAddressType = 0x3002;
inline constexpr std::uint16_t kEmailAddress = 0x3003;
inline constexpr std::uint16_t kCreationTime = 0x3007;
inline constexpr std::uint16_t kLastModificationTime = 0x3008;
inline constexpr std::uint16_t kAttachDataBinary = 0x3701;
inline constexpr std::uint16_t kAttachExtension = 0x3703;
inline constexpr std::uint16_t kAttachFilename = 0x3704;
inline constexpr std::uint16_t kAttachMethod = 0x3705;
inline constexpr std::uint16_t kAttachLongFilename = 0x3707;
inline constexpr std::uint16_t kRenderingPosition = 0x370B;
inline constexpr std::uint16_t kAttachMimeTag = 0x370E;
inline constexpr std::uint16_t kAttachContentId = 0x3712;
inline constexpr std::uint16_t kAttachFlags = 0x3714;
inline constexpr std::uint16_t kAttachmentLinkId = 0x7FFA;
inline constexpr std::uint16_t kAttachSize = 0x0E20;
inline constexpr std::uint16_t kDisplayType = 0x3900;
inline constexpr std::uint16_t kObjectType = 0x0FFE;
inline constexpr std::uint16_t kResponsibility = 0x0E0F;
inline constexpr std::uint16_t kSendRichInfo = 0x3A40;
inline constexpr std::uint16_t kRecipientFlags = 0x5FFD;
inline constexpr std::uint16_t kRecipientTrackStatus = 0x5FFF;
inline constexpr std::uint16_t kSmtpAddress = 0x39FE;
inline constexpr std::uint16_t kAttachmentFlags = 0x7FFD;
inline constexpr std::uint16_t kAttachmentHidden = 0x7FFE;
inline constexpr std::uint16_t kAttachmentContactPhoto = 0x7FFF;
inline constexpr std::uint16_t kExceptionStartTime = 0x7FFB;
inline constexpr std::uint16_t kExceptionEndTime = 0x7FFC;
inline constexpr std::uint16_t kExceptionReplaceTime = 0x7FF9;
}  // namespace tag

// FILETIME ticks (100 ns since 1601-01-01 UTC) of a Unix time in seconds.
constexpr std::uint64_t FileTimeFromUnix(std::int64_t seconds) {
  return static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int year, int month, int day);
// The civil date of a day count since 1970-01-01.
void CivilFromDays(std::int64_t days, int* year, int* month, int* day);

class ItemBuilder {
 public:
  ItemBuilder(pst::PstWriter& target, pst::PropertyBag* bag) : target_(target), bag_(bag) {}

  // The ID of a named property in the target (0 after a failure).
  std::uint16_t Id(const pst::Guid& set, std::uint32_t long_id);
  std::uint16_t IdNamed(const pst::Guid& set, const std::string& name);

  void String(std::uint16_t id, std::string_view utf8);  // nothing for an empty value
  void Int32(std::uint16_t id, std::uint32_t value) { bag_->SetInt32(id, value); }
  void Bool(std::uint16_t id, bool value) { bag_->SetBool(id, value); }
  void Time(std::uint16_t id, std::uint64_t filetime);
  void Binary(std::uint16_t id, std::span<const std::uint8_t> bytes) { bag_->SetBinary(id, bytes); }

  void NamedString(const pst::Guid& set, std::uint32_t long_id, std::string_view utf8);
  void NamedInt32(const pst::Guid& set, std::uint32_t long_id, std::uint32_t value);
  void NamedBool(const pst::Guid& set, std::uint32_t long_id, bool value);
  void NamedTime(const pst::Guid& set, std::uint32_t long_id, std::uint64_t filetime);
  void NamedDouble(const pst::Guid& set, std::uint32_t long_id, double value);
  void NamedBinary(const pst::Guid& set, std::uint32_t long_id, std::span<const std::uint8_t> b);
  void NamedInt32s(const pst::Guid& set, std::uint32_t long_id,
                   const std::vector<std::uint32_t>& values);
  // The item's categories (the "Keywords" name of PS_PUBLIC_STRINGS).
  void Categories(const std::vector<std::string>& names);

  // The properties every item gets: class, subject, read, normal importance and sensitivity,
  // creation and modification times.
  void Basics(std::string_view message_class, std::string_view subject, std::uint64_t created,
              std::uint64_t modified);

  Status status() const { return status_; }
  pst::PropertyBag& bag() { return *bag_; }
  void Retarget(pst::PropertyBag* bag) { bag_ = bag; }

 private:
  pst::PstWriter& target_;
  pst::PropertyBag* bag_;
  Status status_ = Status::Ok();
  std::map<std::pair<pst::Guid, std::uint32_t>, std::uint16_t> ids_;
};

}  // namespace zorvane::sources::pim

namespace zorvane::sources::pim {

// The whole of a contact or calendar file on `fs` (null: the real one), read-only; files over
// `limit` bytes are refused.
Result<std::string> ReadSourceFile(const std::string& path, std::uint64_t limit,
                                   platform::FileSystem* fs = nullptr);

}  // namespace zorvane::sources::pim
