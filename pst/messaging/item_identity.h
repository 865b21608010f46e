// What a merge needs to know of one message to filter it, find its duplicates and plan room
// for it, read straight from the source without copying it: the date it is filtered by, the
// bytes it takes in its file, and a fixed-size digest of what makes it the same item as another.
//
// The identity depends on the kind of item, told by its message class:
//   mail          the Internet Message-ID when there is one, else class, subject, sender, submit
//                 time, body and the attachments' names and contents;
//   contacts      display name, file-as name and the three e-mail addresses;
//   appointments  the global object ID when there is one, else subject, start, end, location;
//   tasks         subject, start and due date, body;
//   notes         subject and body.
// Texts are compared as UTF-8, so an ANSI and a Unicode copy of one item have one identity.
// Every function reads only; errors name the file. Same thread rule as the message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/status.h"
#include "pst/messaging/store.h"

namespace zorvane::pst {

using ItemDigest = std::array<std::uint8_t, 16>;

// The time the item is filtered by, as a FILETIME: for appointments the start, else the
// delivery time, else the submit time. Empty when the item has none of them.
std::optional<std::int64_t> ItemFilterTime(const Message& message);

// The bytes the message's node takes in its file: its data and the data of every node below it
// (recipients, attachments, large values, embedded messages).
Result<std::uint64_t> ItemStoredSize(const Message& message);

Result<ItemDigest> ItemIdentity(const Message& message);

// A FILETIME as "YYYY-MM-DDTHH:MM:SSZ" (UTC); empty for times before the year 1601 or after 9999.
std::string FileTimeToIsoText(std::int64_t filetime);

}  // namespace zorvane::pst
