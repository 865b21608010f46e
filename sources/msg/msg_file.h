// ReadMsgFile: an Outlook message file (.msg: a compound file holding one message's properties,
// recipients, attachments and embedded messages) read into an item for a store being written.
//
// The file is opened read-only and never written. Named properties are registered in `target`
// (PstWriter::RegisterName) under the IDs the item's bag uses. A file that is not a message file
// at all fails; a message file that is damaged inside gives the item as far as it could be read,
// with the damage said. One thread at a time, like the writer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"
#include "platform/status.h"
#include "sources/converted_item.h"

namespace zorvane::sources {

// Whether `head` (the first bytes of a file) starts with a compound file's signature.
bool LooksLikeCompoundFile(std::span<const std::uint8_t> head);

// `fs`: where the file is (null: the real file system).
Result<ConvertedItem> ReadMsgFile(const std::string& path, pst::PstWriter& target,
                                  platform::FileSystem* fs = nullptr);

}  // namespace zorvane::sources
