// Scratch space for one test: a fresh folder, or a file holding given bytes, removed with
// everything in it when the test is done. Test code only; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::testing {

// A fresh folder under the temporary directory ($TMPDIR or /tmp).
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the folder; File(name) says the same in words.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string File(const std::string& name) const { return *this / name; }

 private:
  std::string path_;
};

// A file under the temporary directory holding `bytes`.
class ScratchFile {
 public:
  explicit ScratchFile(const std::vector<std::uint8_t>& bytes);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zorvane::testing
