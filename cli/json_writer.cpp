/*
 * Writes JSON piece by piece to a stream, keeping only the nesting state in memory. Every key and
 * value passes through Separate, which decides on the comma from a stack with one flag per open
 * level. Callers must pair each Begin with its End and put a Key before each value in an object,
 * as nothing here checks it.
 */
#include "cli/json_writer.h"

#include <cmath>
#include <cstdio>

#include "platform/utf.h"

namespace zorvane::cli {

std::string JsonWriter::Escape(std::string_view text) {
  // JSON is UTF-8: a byte that is not part of valid UTF-8 is written as U+FFFD, so the output
  // always parses (callers that need exact bytes write them separately, e.g. in hex).
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t length = platform::DecodeUtf8Sequence(text.substr(i)).length;
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, so each invalid byte gets its own replacement and decoding resumes
      // right after it.
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// For {"a":1,"b":2}, key a finds its level fresh and adds no comma, value 1 only clears
// after_key_, and key b gets the comma.
void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.back()) out_ << ',';
  first_.back() = false;
}

void JsonWriter::BeginObject() {
  Separate();
  out_ << '{';
  first_.push_back(true);
}
// The parent's flag was cleared when this object began, so the next sibling gets its comma.
void JsonWriter::EndObject() {
  first_.pop_back();
  out_ << '}';
}
void JsonWriter::BeginArray() {
  Separate();
  out_ << '[';
  first_.push_back(true);
}
void JsonWriter::EndArray() {
  first_.pop_back();
  out_ << ']';
}
void JsonWriter::Key(std::string_view key) {
  Separate();
  out_ << Escape(key) << ':';
  after_key_ = true;
}
void JsonWriter::String(std::string_view value) {
  Separate();
  out_ << Escape(value);
}
void JsonWriter::Number(std::int64_t value) {
  Separate();
  out_ << value;
}
void JsonWriter::UnsignedNumber(std::uint64_t value) {
  Separate();
  out_ << value;
}
void JsonWriter::Double(double value) {
  Separate();
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(value)) {
    out_ << "null";
    return;
  }
  char buf[32];
  // 17 significant digits are enough to read the same double back.
  std::snprintf(buf, sizeof buf, "%.17g", value);
  out_ << buf;
}
void JsonWriter::Bool(bool value) {
  Separate();
  out_ << (value ? "true" : "false");
}
void JsonWriter::Null() {
  Separate();
  out_ << "null";
}

}  // namespace zorvane::cli
