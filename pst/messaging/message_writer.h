// WriteNewMessage: writes a message made from scratch (properties, recipients, attachments,
// embedded messages) into a folder of a store being written. For generated stores and tests;
// copies of existing messages go through message_copy.h.
//
// Values go in as PropertyBags. An attachment's data too large to hold is written first with a
// DataTreeWriter over target.database() and set with PropertyBag::SetWritten. One thread at a
// time, like the writer.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/messaging/store_writer.h"

namespace zorvane::pst {

struct NewMessage;

struct NewAttachment {
  PropertyBag properties;                // method, names, data (PidTagAttachDataBinary), ...
  std::unique_ptr<NewMessage> embedded;  // set for an attached message (method 5)
};

struct NewMessage {
  PropertyBag properties;
  std::vector<PropertyBag> recipients;
  std::vector<NewAttachment> attachments;
};

// The cells of a message's row in its folder's contents table: the columns it has values for.
// A PtypString8 value fills a PtypString column, converted into `converted`, which the cells
// then point into (as they do into `properties`). Values written as data trees are left out.
void ContentsRowCells(const PropertyBag& properties, bool associated, std::vector<TableCell>* cells,
                      std::deque<std::vector<std::uint8_t>>* converted);

// Whether a message with these properties counts as unread (PidTagMessageFlags lacks
// mfRead), for its folder's unread count.
bool IsUnreadMessage(const PropertyBag& properties);

// Writes `message` into `folder` (its associated contents when `associated`); returns its node.
Result<Nid> WriteNewMessage(PstWriter& target, Nid folder, const NewMessage& message,
                            bool associated = false);

}  // namespace zorvane::pst
