// ConvertedItem: one item read from a mail, contact or calendar file that is not a PST, as it is
// to be written into a store (its properties, recipients and attachments), and, when the input
// could not be read whole, what was wrong with it.
//
// The readers of such files (sources/) make these; whoever holds the store being written hands
// them to pst::WriteNewMessage. A damaged item is still an item: it carries what could be read, and
// `damage` says why it is not whole, so that it is reported rather than dropped. Plain data: no
// thread rule of its own.
#pragma once

#include <string>

#include "pst/messaging/message_writer.h"

namespace zorvane::sources {

struct ConvertedItem {
  pst::NewMessage message;
  // Empty when the input was read whole; else why not, in words for the log.
  std::string damage;
};

}  // namespace zorvane::sources
