/*
 * Finds the sample files under the folder compiled in as ZORVANE_SAMPLES_DIR and copies one of
 * them to where a test may change it.
 */
#include "tests/support/samples.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch.h"

namespace zorvane::testing {

const std::string& SamplesDir() {
  static const std::string dir = ZORVANE_SAMPLES_DIR;
  return dir;
}

std::string SamplePath(const std::string& name) { return SamplesDir() + "/" + name; }

bool HaveSamples() { return std::filesystem::exists(SamplePath("outlook-sample1.pst")); }

std::string CopySample(const TestFolder& folder, const std::string& name) {
  namespace fs = std::filesystem;
  const std::string from = SamplePath(name);
  if (!fs::exists(from)) return "";
  std::string to = folder / name;
  std::error_code ec;
  fs::copy_file(from, to, ec);
  // The copy takes over the permissions of its source, so a read-only sample would otherwise give
  // a copy that cannot be written.
  if (!ec) fs::permissions(to, fs::perms::owner_write, fs::perm_options::add, ec);
  EXPECT_FALSE(ec) << "cannot copy " << from << " to " << to << ": " << ec.message();
  return to;
}

}  // namespace zorvane::testing
