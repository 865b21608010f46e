// The automation contract's dispatch identifiers as the store access layer names them: the one
// table in com/dispids.inc. Plain constants, usable from any thread.
#pragma once

#include "com/dispids.h"

namespace zorvane::store {
namespace dispid = com::dispid;
}  // namespace zorvane::store
