// Copying messages between stores: a message read from any PST (ANSI or Unicode) becomes a new
// message in a folder of a PST being written, with everything it holds.
//
// The copy carries every property of every type, the recipient table, every attachment (by
// value with its data, by reference, and embedded messages with their own recipients and
// attachments, at any depth) and named properties, mapped by name into the target's
// name-to-ID map. Large values are streamed block by block, so memory stays bounded whatever
// the message's size. The target folder's contents table gains the message's row and its
// content and unread counts stay true. Properties that only make sense inside the source store
// (its entry ID, its place in the source's tables) are not carried.
//
// One thread at a time per writer; the source store must stay open during the call.
#pragma once

#include <string_view>

#include "platform/status.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"

namespace zorvane::pst {

struct CopyOptions {
  // Into the folder's associated (hidden) contents instead of its normal contents.
  bool associated = false;
};

// Copies `source` into a new message in `folder` of `target`; returns the new message's node.
Result<Nid> CopyMessage(const Message& source, PstWriter& target, Nid folder,
                        const CopyOptions& options = {});

// Adds a new, otherwise empty message of the given class to `folder` (what saving a new item
// without copying anything into it gives).
Result<Nid> AddMessage(PstWriter& target, Nid folder, std::string_view message_class);

}  // namespace zorvane::pst
