// ReadVcardFile: the cards of a vCard file (.vcf: versions 2.1, 3.0 and 4.0, one card or many)
// as Outlook contacts (IPM.Contact), in file order.
//
// `add` is called once per card, damaged cards included (with their raw text kept in the item),
// and reading stops at its first failure, which is returned. Named properties are registered in
// `target`. A file that cannot be opened or read fails. One thread at a time, like the writer.
#pragma once

#include <functional>
#include <string>

#include "platform/file_system.h"
#include "platform/status.h"
#include "sources/converted_item.h"

namespace zorvane::sources {

// `fs`: where the file is (null: the real file system).
Status ReadVcardFile(const std::string& path, pst::PstWriter& target,
                     const std::function<Status(ConvertedItem&&)>& add,
                     platform::FileSystem* fs = nullptr);

}  // namespace zorvane::sources
