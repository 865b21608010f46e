// Helpers shared by the readers of message files and TNEF streams: turning 8-bit text in a
// Windows code page into the UTF-16LE a Unicode store holds, and the properties that stay out of
// a converted item. Pure functions, usable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pst/messaging/message_writer.h"

namespace zorvane::sources {

// 8-bit text in Windows code page `codepage` (0: none declared, taken as Windows-1252) as
// UTF-16LE, without a terminator (a trailing NUL is dropped). Empty when the code page is
// unknown here or the text is not valid in it, so that the caller can keep the bytes as they are.
std::optional<std::vector<std::uint8_t>> EightBitToUtf16Le(std::span<const std::uint8_t> text,
                                                           std::uint32_t codepage);

// Whether a property read from a message file or stream stays out of the item: what names the
// object in its old store (see pst::kNotCarried) and the store's own capabilities.
bool LeftOutOfItem(std::uint16_t id);

// Sets `value` (an 8-bit string, PtypString8, or a multi-valued one) on `bag` as Unicode text when
// the code page allows, else as it is.
void SetEightBitText(pst::PropertyBag& bag, std::uint16_t id, std::uint16_t type,
                     std::span<const std::uint8_t> value, std::uint32_t codepage);

// What a store needs of a message that a message file or stream may lack: a message class
// (IPM.Note) and message flags (read); To and Cc display lists from its recipients.
void CompleteMessage(pst::NewMessage& message);

}  // namespace zorvane::sources
