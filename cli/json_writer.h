// A small streaming JSON writer for the inspector's machine-readable output. It tracks commas
// itself so callers only open, write and close. One writer per output stream and thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace zorvane::cli {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view value);
  void Number(std::int64_t value);
  void UnsignedNumber(std::uint64_t value);
  void Double(double value);
  void Bool(bool value);
  void Null();

  static std::string Escape(std::string_view text);

 private:
  void Separate();
  std::ostream& out_;
  std::vector<bool> first_{true};
  bool after_key_ = false;
};

}  // namespace zorvane::cli
