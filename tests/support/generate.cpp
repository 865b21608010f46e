/*
 * Runs the generate command in this process; a non-zero status fails the test and shows the
 * command's error output.
 */
#include "tests/support/generate.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zorvane::testing {

std::string Generate(const cli::GenerateOptions& options) {
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunGenerate(options, false, out, err), 0) << options.out_path << ": " << err.str();
  return options.out_path;
}

}  // namespace zorvane::testing
