// The independent readers the tests use as oracles, and whether they are installed here. Test
// code only.
#pragma once

#include <string>

namespace zorvane::testing {

// The Python that python3-pypff is installed for.
inline const std::string kPython = "/usr/bin/python3";

// Whether kPython can import pypff (asked once per test program).
bool HavePypff();

}  // namespace zorvane::testing
