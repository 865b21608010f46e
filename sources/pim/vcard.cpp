#include "sources/pim/vcard.h"

namespace zorvane::sources {

Status ReadVcardFile(const std::string& path, pst::PstWriter&,
                     const std::function<Status(ConvertedItem&&)>&) {
  return Status::NotSupported(path + ": vCard files cannot be read yet");
}

}  // namespace zorvane::sources
