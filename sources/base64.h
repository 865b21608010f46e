// Base64 content transfer encoding undone, as MIME bodies and attachments need it: fast on the
// common shape (groups of four alphabet characters between line breaks) and lenient on the rest.
// Plain functions over caller-owned memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvane::sources {

// The most bytes DecodeBase64 writes for `encoded_size` bytes of text.
constexpr std::size_t MaxBase64Decoded(std::size_t encoded_size) {
  return encoded_size / 4 * 3 + 3;
}

// Decodes `text` into `out` (room for MaxBase64Decoded(text.size()) bytes) and returns how many
// bytes it wrote. Characters outside the alphabet (line breaks, spaces, stray punctuation) are
// passed over. "=" ends a group: the bytes of the characters before it are kept, and decoding
// goes on after it, so that pieces encoded one after another come out whole. A last group cut
// short without "=" keeps the whole bytes it holds.
std::size_t DecodeBase64(std::string_view text, std::uint8_t* out);

}  // namespace zorvane::sources
