#include "pst/messaging/message_copy.h"

namespace zorvane::pst {

// Placeholder until messages can be written: both fail clearly rather than pretend.
Result<Nid> CopyMessage(const Message& source, PstWriter& target, Nid, const CopyOptions&) {
  return Status::Error(target.path() + ": copying message " + std::to_string(source.nid()) +
                       " failed: writing messages is not supported yet");
}

Result<Nid> AddMessage(PstWriter& target, Nid, std::string_view) {
  return Status::Error(target.path() + ": writing messages is not supported yet");
}

}  // namespace zorvane::pst
