// The dispatch identifiers of the automation contract with the store library, as constants.
//
// The numbers are listed once, in dispids.inc; the merge's store access (store/), the library
// that answers them (rdo/) and the test fake all use these constants. Any thread.
#pragma once

#include "com/dispatch.h"

namespace zorvane::com::dispid {

#define ZORVANE_DISPID(name, number, description) inline constexpr DispId name = number;
#include "com/dispids.inc"
#undef ZORVANE_DISPID

}  // namespace zorvane::com::dispid
