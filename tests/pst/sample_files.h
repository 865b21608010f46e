// Helpers shared by the PST tests: where the sample files are, and scratch copies of them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zorvane::pst::testing {

inline std::string SamplePath(const std::string& name) {
  return std::string(ZORVANE_SAMPLES_DIR) + "/" + name;
}

inline bool HaveSamples() { return std::filesystem::exists(SamplePath("outlook-sample1.pst")); }

#define ZORVANE_REQUIRE_SAMPLES()                                      \
  do {                                                                 \
    if (!::zorvane::pst::testing::HaveSamples())                       \
      GTEST_SKIP() << "sample PSTs not found in " ZORVANE_SAMPLES_DIR; \
  } while (0)

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A scratch file that is removed when the test ends.
class ScratchFile {
 public:
  explicit ScratchFile(const std::vector<std::uint8_t>& bytes) {
    static int counter = 0;
    path_ =
        (std::filesystem::temp_directory_path() /
         ("zorvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pst"))
            .string();
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zorvane::pst::testing
