#include "sources/msg/tnef.h"

namespace zorvane::sources {

Status DecodeTnef(std::span<const std::uint8_t>, pst::PstWriter&, pst::NewMessage*) {
  return Status::NotSupported("TNEF streams cannot be decoded yet");
}

}  // namespace zorvane::sources
