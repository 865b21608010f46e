#include "sources/msg/msg_file.h"

#include <algorithm>
#include <iterator>

namespace zorvane::sources {

bool LooksLikeCompoundFile(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return head.size() >= sizeof kSignature &&
         std::equal(std::begin(kSignature), std::end(kSignature), head.begin());
}

Result<ConvertedItem> ReadMsgFile(const std::string& path, pst::PstWriter&) {
  return Status::NotSupported(path + ": message files cannot be read yet");
}

}  // namespace zorvane::sources
