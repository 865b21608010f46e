// The sample Outlook files the tests read when the checkout sits beside them (the folder the
// build was configured with); tests that need them skip without them. Test code only.
#pragma once

#include <string>

namespace zorvane::testing {

class TestFolder;

const std::string& SamplesDir();
std::string SamplePath(const std::string& name);
bool HaveSamples();

// A writable copy of sample `name` in `folder`, or "" when the samples are absent.
std::string CopySample(const TestFolder& folder, const std::string& name);

}  // namespace zorvane::testing

#define ZORVANE_REQUIRE_SAMPLES()                                                      \
  do {                                                                                 \
    if (!::zorvane::testing::HaveSamples())                                            \
      GTEST_SKIP() << "sample PSTs not found in " << ::zorvane::testing::SamplesDir(); \
  } while (0)
