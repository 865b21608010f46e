/*
 * Makes temporary folders and files and removes them through the error_code overloads, so that a
 * failed cleanup does not throw out of a destructor.
 */
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zorvane::testing {

TestFolder::TestFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder like " << pattern;
    return;
  }
  // Set only on success; an empty path_ tells the destructor that there is nothing to remove.
  path_ = pattern;
}

TestFolder::~TestFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScratchFile::ScratchFile(const std::vector<std::uint8_t>& bytes) {
  static int counter = 0;
  // The process id keeps test programs running side by side apart, the counter the files within
  // one program.
  path_ = (std::filesystem::temp_directory_path() / ("zorvane-test-" + std::to_string(::getpid()) +
                                                     "-" + std::to_string(counter++) + ".pst"))
              .string();
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error still shows in good().
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path_;
}

ScratchFile::~ScratchFile() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace zorvane::testing
