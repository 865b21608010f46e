// DecodeTnef: a TNEF stream (a winmail.dat attachment, application/ms-tnef) decoded into the
// message that carried it, as Outlook does when it receives one: the stream's message properties
// are set on `message` (replacing values it already has) and its attachments are appended. Its
// recipient table is taken only when `message` has no recipients of its own (the carrier's
// headers name them already). An attached message travels as a nested stream and is decoded
// the same way, as deep as the store allows.
//
// Named properties are registered in `target`. A stream that cannot be decoded fails and leaves
// `message` as it was, so that the caller keeps the stream as a plain attachment. One thread.
#pragma once

#include <cstdint>
#include <span>

#include "platform/status.h"
#include "sources/converted_item.h"

namespace zorvane::sources {

Status DecodeTnef(std::span<const std::uint8_t> bytes, pst::PstWriter& target,
                  pst::NewMessage* message);

}  // namespace zorvane::sources
