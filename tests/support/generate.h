// Generated stores for the tests, written in this process by the same code as
// `zorvane-pst generate`. Test code only.
#pragma once

#include <string>

#include "cli/write_commands.h"

namespace zorvane::testing {

// Writes a generated store to options.out_path and answers that path; a failure fails the test.
// Designated initialisers name what differs from the defaults:
//   Generate({.out_path = folder / "a.pst", .messages = 10, .attachments_mb = 3, .seed = 1});
std::string Generate(const cli::GenerateOptions& options);

}  // namespace zorvane::testing
